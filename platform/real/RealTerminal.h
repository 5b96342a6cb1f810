// The user's terminal as the PC's text screen, keyboard and speaker (ncursesw).
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace mv::real {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
    int pixelWidth = 0;  // 0 when the terminal does not say
    int pixelHeight = 0;
};

class RealTerminal : public TextScreen, public Keyboard, public Speaker, public Process {
  public:
    // Puts the terminal back if it was taken over.
    virtual void restore() = 0;

    // For the graphics preview: stop showing the text page, write escape
    // sequences straight to the terminal, ask it a question, and give the
    // text page back afterwards.
    virtual void enterGraphics() = 0;
    virtual void leaveGraphics() = 0;
    virtual void writeRaw(const std::string& bytes) = 0;
    virtual TerminalSize size() = 0;
    // Sends a request and collects the answer up to the terminator byte, or
    // what came within the time; keys typed meanwhile are kept for readKey.
    virtual std::string query(const std::string& request, char terminator, int timeoutMs) = 0;
};

std::unique_ptr<RealTerminal> makeTerminal();

}  // namespace mv::real
