// Names and texts from outside made safe to show: control characters, and bytes
// that are no UTF-8, become backslash escapes, so they can neither drive the
// terminal nor hide the line they stand in.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace mv {

// A host name (UTF-8 bytes) as `ls` quotes it for the shell: unchanged when it
// holds nothing special, '...' when it holds blanks or shell characters, and
// $'...' with \e, \a, \r, \n, \t, \xHH when it holds control characters, bytes
// that are no UTF-8, or Unicode's C1 and direction controls.
std::string quotedName(const std::string& name);

// The same escapes without quotes, for a whole line of UTF-8 text.
std::string escapedText(const std::string& text);

// A CP437 text for the text page: its control bytes (0-31, 127) as \e, \xHH and
// the like, which the page would otherwise show as unreadable glyphs.
Text shownText(const Text& text);

// True when the CP437 text holds a control byte (0-31, 127).
bool hasControlCharacter(const Text& text);

}  // namespace mv
