// Placeholders until the real facets land; each is removed by its owner.
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/real/RealFacets.h"

namespace mv::real {
namespace {

// A terminal reduced to standard input and standard error. Callers can write to the page, but it
// stays in memory, as flush draws nothing.
class PlainTerminal final : public RealTerminal {
  public:
    TextPage& page() override { return page_; }
    void setCursorShape(std::uint16_t) override {}
    void moveCursor(int, int) override {}
    void cursorPosition(int& c, int& r) override { c = r = 1; }
    void flush() override {}
    std::uint8_t readKey() override {
        int c = std::getchar();
        // End of input becomes 27, the Escape code; cast directly, EOF would arrive as 255.
        return c == EOF ? 27 : static_cast<std::uint8_t>(c);
    }
    // Never reports a key, so a loop that polls before calling readKey will not read any input.
    bool keyWaiting() override { return false; }
    void tone(int) override {}
    void silence() override {}
    void delayMs(int) override {}
    // std::exit flushes stdio and runs static destructors but does not unwind the stack, so
    // destructors of the callers' local objects do not run.
    [[noreturn]] void exitWithLine(int code, const std::string& line) override {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::exit(code);
    }
    void restore() override {}
    void enterGraphics() override {}
    void leaveGraphics() override {}
    void writeRaw(const std::string&) override {}
    // The zero pixel size makes planLayout place kitty and sixel pictures at scale 1 in the
    // top-left cell.
    TerminalSize size() override { return {80, 25, 0, 0}; }
    // With an empty answer parsePixelSize returns false and chooseGraphics goes by the environment
    // alone.
    std::string query(const std::string&, char, int) override { return {}; }

  private:
    TextPage page_{};
};

class FixedProgramFile final : public ProgramFile {
  public:
    std::string path() override { return "morvane"; }
    SettingsBytes initialSettings() override { return {0, 1, 0, 0}; }
    std::optional<std::string> probe() override { return std::nullopt; }
    // The bytes are dropped; initialSettings goes on returning the same four values.
    std::optional<std::string> store(const SettingsBytes&) override { return std::nullopt; }
};

class NoPorts final : public Ports {
  public:
    std::vector<std::uint8_t> presentPorts() override { return {}; }
    // Both device pointers are null, so the text is all a caller gets, as with the refusals of the
    // real ports.
    PortOpen open(std::uint8_t) override { return {nullptr, nullptr, "not built yet"}; }
};

// Gives callers a zeroed frame to draw into; present shows nothing and palettes are ignored.
class NoVideo final : public Video {
  public:
    void setMode(int) override {}
    Frame& frame() override { return frame_; }
    void loadDac(const Palette&) override {}
    void present() override {}

  private:
    Frame frame_{};
};

}  // namespace

std::unique_ptr<RealTerminal> makeTerminal() {
    return std::make_unique<PlainTerminal>();
}
std::unique_ptr<ProgramFile> makeProgramFile(const std::string&) {
    return std::make_unique<FixedProgramFile>();
}
std::unique_ptr<Ports> makePorts() {
    return std::make_unique<NoPorts>();
}
std::unique_ptr<Video> makeVideo(RealTerminal&) {
    return std::make_unique<NoVideo>();
}

}  // namespace mv::real
