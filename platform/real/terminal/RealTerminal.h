// The user's terminal as the PC's text screen, keyboard and speaker; its
// terminfo entry is read through ncursesw.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/real/Sys.h"

namespace mv::real {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
    int pixelWidth = 0;  // 0 when the terminal does not say
    int pixelHeight = 0;
};

class RealTerminal : public TextScreen, public Keyboard, public Speaker, public Process {
  public:
    // Puts the terminal back if it was taken over: modes, cursor, palette, normal screen.
    virtual void restore() = 0;

    // For the graphics preview. Clears the screen once and stops drawing the
    // text page until leaveGraphics; keys are read as always.
    virtual void enterGraphics() = 0;
    // Draws the whole text page again, as the page holds it.
    virtual void leaveGraphics() = 0;
    // Writes bytes straight to the terminal, after everything drawn before.
    virtual void writeRaw(const std::string& bytes) = 0;
    // Columns and rows now, and the pixel size where the terminal tells it (0 otherwise).
    virtual TerminalSize size() = 0;
    // Sends a request and collects the answer: the reply sequences up to and
    // with the first CSI ending in `terminator` ('\\' or '\a': a string
    // sequence), or what came within the time; keys typed meanwhile are kept
    // for readKey.
    virtual std::string query(const std::string& request, char terminator, int timeoutMs) = 0;
};

// Its system calls go to `calls`.
std::unique_ptr<RealTerminal> makeTerminal(sys::Calls& calls = sys::systemCalls());

}  // namespace mv::real
