// What the terminal's terminfo entry (through ncursesw) tells about driving it.
#pragma once

#include <optional>
#include <string>

#include "platform/real/terminal/TerminalColours.h"
#include "platform/real/terminal/TerminalPage.h"

namespace mv::real {

struct TerminalInfo {
    TerminalCodes codes;
    ColourMode mode = ColourMode::none;
    std::string enter;  // alternate screen, no automatic margins, the PC palette
    std::string leave;  // all of it undone: attributes, palette, margins, cursor, normal screen
    std::string bellSound;
};

// Reads the entry of $TERM for the terminal on `fd` (COLORTERM may announce
// 24-bit colour); an error text when the terminal cannot be driven.
std::optional<std::string> loadTerminalInfo(int fd, TerminalInfo& info);

}  // namespace mv::real
