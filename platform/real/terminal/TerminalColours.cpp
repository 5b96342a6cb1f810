/*
 * Fits the PC's 16 colours to what a terminal can show. A mode is chosen from the terminal's
 * abilities, and an attribute byte, foreground in its low four bits and background in its high
 * four, then becomes colour numbers or a finished escape sequence. The functions keep no state.
 */
#include "platform/real/terminal/TerminalColours.h"

namespace mv::real {

// Swaps bits 0 and 2 and keeps green and bright: 14 (8+4+2) becomes 11 (8+2+1).
int vgaToAnsi(int vga) {
    return (vga & 0x8) | ((vga & 0x1) << 2) | (vga & 0x2) | ((vga & 0x4) >> 2);
}

ColourMode chooseColourMode(int colours, bool truecolour, bool canRedefine) {
    if (truecolour) return ColourMode::direct;
    if (colours >= 16 && canRedefine) return ColourMode::redefined;
    if (colours >= 16) return ColourMode::sixteen;
    if (colours >= 8) return ColourMode::eight;
    return ColourMode::none;
}

// Entries 16 to 31 must exist to spare the first 16, hence the limit of 32.
int redefinedBase(int colours) {
    return colours >= 32 ? 16 : 0;
}

int toPermille(int component) {
    // Rounded up: the library turns p back into p * 255 / 1000, dropping the remainder.
    return (component * 1000 + 254) / 255;
}

std::string directColourSgr(std::uint8_t attribute) {
    auto rgb = [](std::uint32_t c) {
        return std::to_string(c >> 16) + ';' + std::to_string((c >> 8) & 0xFF) + ';' +
               std::to_string(c & 0xFF);
    };
    return "\x1b[0;38;2;" + rgb(kVgaColours[attribute & 0x0F]) + ";48;2;" +
           rgb(kVgaColours[attribute >> 4]) + "m";
}

CellColours cellColours(ColourMode mode, std::uint8_t attribute, int base) {
    int fg = attribute & 0x0F;
    int bg = attribute >> 4;
    CellColours c;
    switch (mode) {
        case ColourMode::direct:
            c.foreground = static_cast<int>(kVgaColours[fg]);
            c.background = static_cast<int>(kVgaColours[bg]);
            break;
        case ColourMode::redefined:
            c.foreground = base + fg;
            c.background = base + bg;
            break;
        case ColourMode::sixteen:
            c.foreground = vgaToAnsi(fg);
            c.background = vgaToAnsi(bg);
            break;
        case ColourMode::eight:
            // The bright bit goes: foreground 14 becomes 3 with bold, while a bright background
            // shows as its dark twin.
            c.foreground = vgaToAnsi(fg) & 7;
            c.background = vgaToAnsi(bg) & 7;
            c.bold = fg >= 8;
            break;
        case ColourMode::none:
            c.bold = fg >= 8;
            c.reverse = bg != 0 && bg != 1;  // blue boxes stay plain, bars and fields stand out
            break;
    }
    return c;
}

}  // namespace mv::real
