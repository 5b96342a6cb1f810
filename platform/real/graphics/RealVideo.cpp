// The preview's graphics mode on the user's terminal: sixel or kitty images
// where the terminal draws them, coloured block characters everywhere else.
#include <memory>
#include <optional>

#include "platform/GraphicsText.h"
#include "platform/real/RealFacets.h"
#include "platform/real/graphics/GraphicsEncode.h"
#include "platform/real/terminal/TerminalPage.h"

extern char** environ;

namespace mv::real {
namespace {

// The longest wait for the terminal's answer; every terminal answers the
// device attributes at once, so this only matters for one that is silent.
constexpr int kAnswerTimeoutMs = 1500;
constexpr const char* kClearScreen = "\x1b[0m\x1b[2J";
// The 320x200 screen is black around the picture; erasing takes the background in force.
constexpr const char* kEraseThenPlain = "\x1b[2J\x1b[0m";
constexpr const char* kDeleteKittyImage = "\x1b_Ga=d,d=I,i=1,q=2\x1b\\";

class RealVideo final : public Video {
  public:
    explicit RealVideo(RealTerminal& terminal) : terminal_(terminal) {}

    void setMode(int mode) override {
        if (mode == 0x13) {
            frame_.fill(0);
            text_.reset();
            textChanged_ = true;
            if (!graphics_) {
                terminal_.enterGraphics();
                graphics_ = true;
                if (!kind_) detect();
                reported_ = {};  // the first present places the picture
            }
        } else if (mode == 3 && graphics_) {
            if (encoder_ && encoder_->layout().kind == GraphicsKind::kitty)
                terminal_.writeRaw(kDeleteKittyImage);
            terminal_.writeRaw(kClearScreen);
            terminal_.leaveGraphics();
            graphics_ = false;
            encoder_.reset();
        }
    }

    Frame& frame() override { return frame_; }
    void loadDac(const Palette& palette) override { dac_ = palette; }

    void present() override {
        if (!graphics_) return;
        TerminalSize now = terminal_.size();
        if (now.columns < kColumns || now.rows < kFewestRows) {
            // The terminal shows its too-small notice; the picture comes back in full.
            reported_ = {};
            return;
        }
        if (now.columns != reported_.columns || now.rows != reported_.rows ||
            now.pixelWidth != reported_.pixelWidth || now.pixelHeight != reported_.pixelHeight)
            replan(now);
        if (sent_ && !textChanged_ && frame_ == sentFrame_ && dac_ == sentDac_) return;
        if (ResultText error = encoder_->encode(frame_, dac_, text_.cells(), out_);
            !error.empty()) {
            if (*kind_ == GraphicsKind::blocks) return;
            // Pixels the terminal cannot be sent are shown as blocks from now on.
            kind_ = GraphicsKind::blocks;
            replan(now);
            if (!encoder_->encode(frame_, dac_, text_.cells(), out_).empty()) return;
        }
        terminal_.writeRaw(out_);
        sentFrame_ = frame_;
        sentDac_ = dac_;
        sent_ = true;
        textChanged_ = false;
    }

    void moveTextCursor(int column, int row) override { text_.moveCursor(column, row); }
    void teletype(std::uint8_t character, std::uint8_t colour) override {
        text_.teletype(frame_, character, colour);
        textChanged_ = true;
    }

  private:
    void detect() {
        environment_ = environmentGraphics(environ);
        answer_ = terminal_.query(graphicsQuery(), kQueryEnd, kAnswerTimeoutMs);
        kind_ = chooseGraphics(environment_.kitty, environment_.sixel, answer_);
        answerFresh_ = true;
    }

    // A new place and size for the picture: the screen is cleared and the next present sends all.
    void replan(const TerminalSize& reported) {
        reported_ = reported;
        TerminalSize size = reported;
        if (*kind_ != GraphicsKind::blocks && (size.pixelWidth <= 0 || size.pixelHeight <= 0)) {
            // The detection's answer tells the first size; the terminal is
            // asked again only when its cells changed.
            if (size.columns != answeredFor_.columns || size.rows != answeredFor_.rows) {
                if (!answerFresh_)
                    answer_ = terminal_.query(pixelSizeQuery(), kQueryEnd, kAnswerTimeoutMs);
                answeredFor_ = size;
                parsePixelSize(answer_, answeredFor_);
            }
            size.pixelWidth = answeredFor_.pixelWidth;
            size.pixelHeight = answeredFor_.pixelHeight;
        }
        answerFresh_ = false;
        auto plan = [&](GraphicsKind kind) {
            GraphicsLayout layout = planLayout(kind, size);
            layout.colours = environment_.colours;
            layout.halfBlocksOnly = environment_.halfBlocksOnly;
            return layout;
        };
        GraphicsLayout layout = plan(*kind_);
        if (encoder_ && encoder_->layout().kind == GraphicsKind::kitty)
            terminal_.writeRaw(kDeleteKittyImage);
        terminal_.writeRaw(blackBackground(layout.colours) + kEraseThenPlain);
        StartedEncoder started = makeEncoder(layout);
        if (!started.encoder && layout.kind != GraphicsKind::blocks) {
            kind_ = GraphicsKind::blocks;
            started = makeEncoder(plan(GraphicsKind::blocks));
        }
        encoder_ = std::move(started.encoder);
        sent_ = false;
    }

    RealTerminal& terminal_;
    Frame frame_{};
    Palette dac_{};
    GraphicsText text_;
    bool textChanged_ = true;
    bool graphics_ = false;
    std::optional<GraphicsKind> kind_;
    EnvironmentGraphics environment_;
    std::string answer_;
    bool answerFresh_ = false;
    TerminalSize answeredFor_{-1, -1, 0, 0};  // cells the pixel size was learnt for
    TerminalSize reported_;
    std::unique_ptr<FrameEncoder> encoder_;
    std::string out_;
    Frame sentFrame_{};
    Palette sentDac_{};
    bool sent_ = false;
};

}  // namespace

std::unique_ptr<Video> makeVideo(RealTerminal& terminal) {
    return std::make_unique<RealVideo>(terminal);
}

}  // namespace mv::real
