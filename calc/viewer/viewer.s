| Morvane's picture viewer for the TI-92 Plus, Voyage 200 and TI-89: a 68000
| program run as an ASM variable, assembled by GNU as and linked at address 0.
|
|   viewer("name")      shows the picture variable name (2 levels), or the
|                       planes name1, name2 [, name3] (4 or 7 levels: the first
|                       7 letters of name and the plane's number), until a key
|   viewer("name", n)   holds plane n (1-3) still, without the gray cycle
|
| The code refers to itself only relative to the program counter, so it runs
| wherever the system loads it and needs no relocation table.  Its state lives
| in the program itself (the system runs programs from RAM), where the
| interrupt handler finds it.

        .text
        .globl  _start

        .equ    JUMP_TABLE, 0xC8
        .equ    ROM_ngetchx, 0x51
        .equ    ROM_HeapDeref, 0x96
        .equ    ROM_HeapAllocPtr, 0xA2
        .equ    ROM_HeapFreePtr, 0xA3
        .equ    ROM_ST_helpMsg, 0xE6
        .equ    ROM_top_estack, 0x109
        .equ    ROM_SymFindPtr, 0x283

        .equ    LCD_MEM, 0x4C00
        .equ    PLANE_BYTES, 3840       | 128 rows of 30 bytes, every model
        .equ    ROW_BYTES, 30
        .equ    INT1_VECTOR, 0x64
        .equ    PROTECTION_PORT, 0x600001
        .equ    LCD_ADDRESS_PORT, 0x600010

        .equ    STR_TAG, 0x2D
        .equ    POSINT_TAG, 0x1F
        .equ    PIC_TAG, 0xDF

| The state's fields, from the label state.
        .equ    S_OLD_INT1, 0           | long: the system's handler
        .equ    S_BLOCK, 4              | long: the allocated block
        .equ    S_SAVED, 8              | long: the screen as found
        .equ    S_PLANES, 12            | 3 longs: the full-screen planes
        .equ    S_SOURCES, 24           | 3 longs: the pictures' handles
        .equ    S_SEQUENCE, 36          | 6 bytes: plane per frame
        .equ    S_LENGTH, 42            | word: frames in the sequence
        .equ    S_FRAME, 44             | word: the frame shown
        .equ    S_COUNT, 46             | word: planes found
        .equ    S_HOLD, 48              | word: plane held still, 0 for gray
        .equ    S_HW2, 50               | byte: the screen is a fixed buffer
        .equ    S_NAME, 52              | 10 bytes: 0, the name, 0
        .equ    S_SIZE, 62

        .macro  ROMCALL index
        move.l  JUMP_TABLE, %a0
        move.l  (\index*4)(%a0), %a0
        jsr     (%a0)
        .endm

_start:
        movem.l %d3-%d7/%a2-%a6, -(%sp)
        lea     state(%pc), %a4
        move.l  JUMP_TABLE, %a5

| The arguments: the first is a string at the top of the expression stack.
        move.l  (ROM_top_estack*4)(%a5), %a0
        move.l  (%a0), %a0
        cmp.b   #STR_TAG, (%a0)
        bne     usage
        lea     -1(%a0), %a1            | the string's closing zero
        move.l  %a1, %a2
1:      tst.b   -(%a2)
        bne.s   1b                      | %a2: its opening zero
        move.l  %a1, %d0
        sub.l   %a2, %d0
        subq.l  #1, %d0                 | its length
        beq     usage
        cmp.l   #8, %d0
        bhi     usage
        move.w  %d0, %d3                | %d3: name length

| The second argument, when there is one: the plane to hold.
        clr.w   S_HOLD(%a4)
        lea     -1(%a2), %a3
        cmp.b   #POSINT_TAG, (%a3)
        bne.s   2f
        cmp.b   #1, -1(%a3)
        bne     usage
        moveq   #0, %d0
        move.b  -2(%a3), %d0
        bra.s   3f
2:      cmp.b   #STR_TAG, (%a3)
        bne.s   4f
        tst.b   -1(%a3)
        bne     usage
        tst.b   -3(%a3)
        bne     usage
        moveq   #0, %d0
        move.b  -2(%a3), %d0
        sub.b   #'0', %d0
3:      subq.w  #1, %d0
        cmp.w   #2, %d0
        bhi     usage
        addq.w  #1, %d0
        move.w  %d0, S_HOLD(%a4)
4:

| The name in lower case, between zeros, as the symbol table wants it.
        lea     S_NAME(%a4), %a0
        clr.b   (%a0)+
        lea     1(%a2), %a1
        move.w  %d3, %d0
        subq.w  #1, %d0
5:      move.b  (%a1)+, %d1
        cmp.b   #'A', %d1
        blo.s   6f
        cmp.b   #'Z', %d1
        bhi.s   6f
        add.b   #'a'-'A', %d1
6:      move.b  %d1, (%a0)+
        dbra    %d0, 5b
        clr.b   (%a0)

| The picture itself (2 levels), else its planes name1, name2, name3.
        clr.w   S_COUNT(%a4)
        lea     S_NAME(%a4), %a0
        adda.w  %d3, %a0                | its last letter
        addq.l  #1, %a0
        bsr     findPicture
        beq.s   7f
        move.l  %d0, S_SOURCES(%a4)
        move.w  #1, S_COUNT(%a4)
        bra.s   found
7:      cmp.w   #8, %d3
        bne.s   8f
        subq.w  #1, %d3                 | a plane's name keeps 7 letters
8:      lea     S_NAME+1(%a4), %a3
        adda.w  %d3, %a3                | where the plane's digit goes
        lea     S_SOURCES(%a4), %a2
        moveq   #'1', %d4
9:      move.b  %d4, (%a3)
        clr.b   1(%a3)
        lea     1(%a3), %a0
        bsr     findPicture
        beq.s   10f
        move.l  %d0, (%a2)+
        addq.w  #1, S_COUNT(%a4)
        addq.b  #1, %d4
        cmp.b   #'3', %d4
        bls.s   9b
10:     tst.w   S_COUNT(%a4)
        beq     notFound

found:
        move.w  S_HOLD(%a4), %d0
        cmp.w   S_COUNT(%a4), %d0
        bhi     usage

| One block for the planes and the saved screen, each on an 8-byte boundary
| (the LCD address port counts in 8 bytes).
        move.w  S_COUNT(%a4), %d0
        addq.w  #1, %d0
        mulu.w  #PLANE_BYTES, %d0
        addq.l  #8, %d0
        move.l  %d0, -(%sp)
        ROMCALL ROM_HeapAllocPtr
        addq.l  #4, %sp
        move.l  %a0, S_BLOCK(%a4)
        beq     noMemory
        move.l  %a0, %d0
        addq.l  #7, %d0
        and.b   #0xF8, %d0
        move.l  %d0, %a1
        move.l  %a1, S_SAVED(%a4)
        lea     S_PLANES(%a4), %a2
        lea     S_SOURCES(%a4), %a3
        move.w  S_COUNT(%a4), %d4
        subq.w  #1, %d4
| The allocation may have moved the pictures: each is found from its handle
| again, and nothing allocates between that and its copy.
11:     lea     PLANE_BYTES(%a1), %a1
        move.l  %a1, (%a2)+
        move.l  %a1, %d5
        move.l  (%a3)+, %d0
        move.w  %d0, -(%sp)
        ROMCALL ROM_HeapDeref
        addq.l  #2, %sp
        move.l  %d5, %a1
        bsr     fillPlane
        dbra    %d4, 11b

        bsr     whichHardware

| The screen as found.
        lea     LCD_MEM, %a0
        move.l  S_SAVED(%a4), %a1
        move.w  #PLANE_BYTES/4-1, %d0
12:     move.l  (%a0)+, (%a1)+
        dbra    %d0, 12b

        move.w  S_HOLD(%a4), %d0
        bne.s   still
        cmp.w   #1, S_COUNT(%a4)
        bne.s   gray
        moveq   #1, %d0
still:  subq.w  #1, %d0
        lsl.w   #2, %d0
        move.l  S_PLANES(%a4,%d0.w), %a0
        bsr     copyPlane
        bsr     waitKey
        bra     restoreScreen

| Gray: the planes in turn on auto-interrupt 1, each for as many frames as
| its weight (4 levels: plane 1 twice, plane 2 once; 7 levels: plane 1 three
| times, plane 3 twice, plane 2 once).
gray:
        lea     S_SEQUENCE(%a4), %a0
        lea     sequence4(%pc), %a1
        moveq   #3, %d0
        cmp.w   #2, S_COUNT(%a4)
        beq.s   13f
        lea     sequence7(%pc), %a1
        moveq   #6, %d0
13:     move.w  %d0, S_LENGTH(%a4)
        subq.w  #1, %d0
14:     move.b  (%a1)+, (%a0)+
        dbra    %d0, 14b
        clr.w   S_FRAME(%a4)
        move.l  S_PLANES(%a4), %a0
        bsr     showPlane

| Programs run in user mode, where the status register is out of reach: one
| long write puts the vector in place between two interrupts.
        move.l  INT1_VECTOR, S_OLD_INT1(%a4)
        lea     onInterrupt(%pc), %a0
        bclr.b  #2, PROTECTION_PORT
        move.l  %a0, INT1_VECTOR
        bset.b  #2, PROTECTION_PORT

        bsr     waitKey

        bclr.b  #2, PROTECTION_PORT
        move.l  S_OLD_INT1(%a4), INT1_VECTOR
        bset.b  #2, PROTECTION_PORT
        tst.b   S_HW2(%a4)
        bne.s   restoreScreen
        move.w  #LCD_MEM/8, LCD_ADDRESS_PORT

restoreScreen:
        move.l  S_SAVED(%a4), %a0
        bsr     copyPlane
        move.l  S_BLOCK(%a4), -(%sp)
        ROMCALL ROM_HeapFreePtr
        addq.l  #4, %sp
        bra.s   leave

usage:
        lea     usageText(%pc), %a0
        bra.s   message
notFound:
        lea     notFoundText(%pc), %a0
        bra.s   message
noMemory:
        lea     noMemoryText(%pc), %a0
message:
        pea     (%a0)
        ROMCALL ROM_ST_helpMsg
        addq.l  #4, %sp
leave:
        movem.l (%sp)+, %d3-%d7/%a2-%a6
        rts

| %a0: the symbol name's closing zero.  Gives the picture variable's handle in
| %d0, with the Z flag clear, or Z set when there is no valid picture of that
| name.
findPicture:
        clr.w   -(%sp)
        pea     (%a0)
        ROMCALL ROM_SymFindPtr
        addq.l  #6, %sp
        move.l  %a0, %d0
        beq.s   1f
        move.w  12(%a0), -(%sp)         | the entry's handle, kept on the stack
        beq.s   2f
        ROMCALL ROM_HeapDeref
        moveq   #0, %d0
        move.w  (%a0), %d0              | bytes after the size word
        cmp.b   #PIC_TAG, 1(%a0,%d0.l)
        bne.s   2f
        move.w  2(%a0), %d1             | height
        beq.s   2f
        cmp.w   #128, %d1
        bhi.s   2f
        move.w  4(%a0), %d2             | width
        beq.s   2f
        cmp.w   #240, %d2
        bhi.s   2f
        addq.w  #7, %d2
        lsr.w   #3, %d2
        mulu.w  %d2, %d1
        addq.l  #5, %d1                 | height, width, rows, tag
        cmp.l   %d1, %d0
        bne.s   2f
        moveq   #0, %d0
        move.w  (%sp)+, %d0             | Z clear: found
        rts
2:      addq.l  #2, %sp
1:      moveq   #0, %d0                 | Z set
        rts

| The picture at %a0 into the full-screen plane at %a1, at its top left on
| white.  Keeps %a1 and %a2.
fillPlane:
        movem.l %d3/%a1-%a2, -(%sp)
        move.l  %a1, %a2
        move.w  #PLANE_BYTES/4-1, %d0
1:      clr.l   (%a2)+
        dbra    %d0, 1b
        move.w  2(%a0), %d1
        subq.w  #1, %d1                 | rows - 1
        move.w  4(%a0), %d2
        addq.w  #7, %d2
        lsr.w   #3, %d2
        subq.w  #1, %d2                 | bytes a row - 1
        lea     6(%a0), %a0
2:      move.l  %a1, %a2
        move.w  %d2, %d3
3:      move.b  (%a0)+, (%a2)+
        dbra    %d3, 3b
        lea     ROW_BYTES(%a1), %a1
        dbra    %d1, 2b
        movem.l (%sp)+, %d3/%a1-%a2
        rts

| Whether the screen shows a fixed buffer (from hardware 2 on), from the
| gate array field of the boot code's hardware parameter block.  A block that
| cannot be read says so too: copying into the buffer works on every model.
whichHardware:
        st      S_HW2(%a4)
        move.l  %a5, %d0
        and.l   #0xE00000, %d0
        beq.s   1f
        move.l  %d0, %a0
        move.l  0x104(%a0), %d1
        move.l  %d1, %d2
        and.l   #0xE00000, %d2
        cmp.l   %d0, %d2
        bne.s   1f
        btst    #0, %d1
        bne.s   1f
        move.l  %d1, %a0
        cmp.w   #22, (%a0)
        bls.s   2f                      | no gate array field: hardware 1
        cmp.l   #1, 22(%a0)
        bne.s   1f
2:      sf      S_HW2(%a4)
1:      rts

| The plane at %a0 on the screen, as the hardware shows it.
showPlane:
        tst.b   S_HW2(%a4)
        bne.s   copyPlane
        move.l  %a0, %d0
        lsr.l   #3, %d0
        move.w  %d0, LCD_ADDRESS_PORT
        rts

| Copies the plane at %a0 into the screen buffer, 13 longs at a time, so that
| one block starts at offset 0xA00 with the plane's own offset 0xA00 in %a0:
| the form emulators look for to find the planes of a gray picture.
copyPlane:
        movem.l %d2-%d7/%a2-%a6, -(%sp)
        lea     LCD_MEM, %a1
        move.l  (%a0)+, (%a1)+
        move.l  (%a0)+, (%a1)+
        move.l  (%a0)+, (%a1)+
1:      movem.l (%a0)+, %d0-%d7/%a2-%a6
        movem.l %d0-%d7/%a2-%a6, (%a1)
        lea     52(%a1), %a1
        cmpa.w  #LCD_MEM+12+73*52, %a1
        bne.s   1b
        moveq   #7, %d0
2:      move.l  (%a0)+, (%a1)+
        dbra    %d0, 2b
        movem.l (%sp)+, %d2-%d7/%a2-%a6
        rts

| Auto-interrupt 1: the next frame's plane, then the system's own handler.
onInterrupt:
        movem.l %d0-%d7/%a0-%a6, -(%sp)
        lea     state(%pc), %a4
        move.w  S_FRAME(%a4), %d0
        addq.w  #1, %d0
        cmp.w   S_LENGTH(%a4), %d0
        blo.s   1f
        moveq   #0, %d0
1:      move.w  %d0, S_FRAME(%a4)
        moveq   #0, %d1
        move.b  S_SEQUENCE(%a4,%d0.w), %d1
        lsl.w   #2, %d1
        move.l  S_PLANES(%a4,%d1.w), %a0
        bsr.s   showPlane
        movem.l (%sp)+, %d0-%d7/%a0-%a6
        move.l  state(%pc), -(%sp)      | S_OLD_INT1
        rts

waitKey:
        ROMCALL ROM_ngetchx
        rts

sequence4:
        .byte   0, 0, 1
sequence7:
        .byte   0, 2, 0, 1, 0, 2
usageText:
        .asciz  "viewer(\"name\") or viewer(\"name\",plane)"
notFoundText:
        .asciz  "viewer: no picture of that name"
noMemoryText:
        .asciz  "viewer: not enough memory"

        .even
state:
        .space  S_SIZE
        .even
