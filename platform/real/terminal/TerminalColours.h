// How the 16 colours of the PC text screen are shown on a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mv::real {

// The PC's text colours in their own order (1 blue, 2 green, 4 red), 0xRRGGBB.
inline constexpr std::array<std::uint32_t, 16> kVgaColours = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The terminal's own colour that stands for a PC colour: ANSI numbers red as 1
// and blue as 4, the other way round from the PC.
int vgaToAnsi(int vga);

enum class ColourMode {
    direct,     // 24-bit colours: numbers are 0xRRGGBB values
    redefined,  // 16 of the terminal's palette entries are set to the PC colours
    sixteen,    // the terminal's own 16 colours
    eight,      // 8 colours; bright foregrounds through bold
    none,       // monochrome: reverse video stands for a light background
};

// `colours` and `canRedefine` come from terminfo (colors, ccc with initc);
// `truecolour` when terminfo says RGB or COLORTERM says truecolor or 24bit.
ColourMode chooseColourMode(int colours, bool truecolour, bool canRedefine);
// The first palette entry a redefined mode sets (16 keeps the user's ANSI colours).
int redefinedBase(int colours);
// A palette component 0-255 on the 0-1000 scale of terminfo's initc, so that
// its conversion back gives the same value.
int toPermille(int component);
// The ECMA-48 direct-colour setting of an attribute (all other renditions off).
std::string directColourSgr(std::uint8_t attribute);

struct CellColours {
    int foreground = 0;  // terminal colour numbers
    int background = 0;
    bool bold = false;
    bool reverse = false;
};
CellColours cellColours(ColourMode mode, std::uint8_t attribute, int base);

}  // namespace mv::real
