// A real-terminal stand-in with no screen and no keys, for the parts of the
// real backend (the graphics preview) that only write to a terminal and ask it
// questions. Derive from it and override what the test watches.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/real/terminal/RealTerminal.h"

namespace mv::test {

class QuietTerminal : public real::RealTerminal {
  public:
    TextPage& page() override { return page_; }
    void setCursorShape(std::uint16_t) override {}
    void moveCursor(int, int) override {}
    void cursorPosition(int& column, int& row) override { column = row = 1; }
    void flush() override {}
    std::uint8_t readKey() override { throw std::runtime_error("no keys here"); }
    bool keyWaiting() override { return false; }
    void tone(int) override {}
    void silence() override {}
    void delayMs(int) override {}
    [[noreturn]] void exitWithLine(int, const std::string& line) override {
        throw std::runtime_error(line);
    }
    void restore() override {}
    void enterGraphics() override {}
    void leaveGraphics() override {}
    void writeRaw(const std::string&) override {}
    real::TerminalSize size() override { return {80, 25, 0, 0}; }
    std::string query(const std::string&, char, int) override { return {}; }

  private:
    TextPage page_{};
};

}  // namespace mv::test
