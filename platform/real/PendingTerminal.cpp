// Placeholder until the real terminal lands; removed by its owner.
#include <cstdio>
#include <cstdlib>

#include "platform/real/RealFacets.h"

namespace mv::real {
namespace {

// Serves the terminal interface with plain stdio: readKey() reads stdin and exitWithLine() writes
// stderr. Text put into page_ stays in memory, since flush() sends nothing.
class PlainTerminal final : public RealTerminal {
  public:
    TextPage& page() override { return page_; }
    void setCursorShape(std::uint16_t) override {}
    void moveCursor(int, int) override {}
    void cursorPosition(int& c, int& r) override { c = r = 1; }
    void flush() override {}
    std::uint8_t readKey() override {
        int c = std::getchar();
        // End of input returns 27; casting EOF itself, -1 in glibc, would give 255 and look like a
        // real byte.
        return c == EOF ? 27 : static_cast<std::uint8_t>(c);
    }
    bool keyWaiting() override { return false; }
    void tone(int) override {}
    void silence() override {}
    void delayMs(int) override {}
    [[noreturn]] void exitWithLine(int code, const std::string& line) override {
        std::fprintf(stderr, "%s\n", line.c_str());
        // std::exit() flushes stdio but does not unwind the stack, so destructors of the callers'
        // local objects do not run.
        std::exit(code);
    }
    void restore() override {}
    void enterGraphics() override {}
    void leaveGraphics() override {}
    void writeRaw(const std::string&) override {}
    TerminalSize size() override { return {80, 25, 0, 0}; }
    std::string query(const std::string&, char, int) override { return {}; }

  private:
    TextPage page_{};
};

}  // namespace

std::unique_ptr<RealTerminal> makeTerminal() {
    return std::make_unique<PlainTerminal>();
}

}  // namespace mv::real
