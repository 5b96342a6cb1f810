// The user's terminal as the PC's text screen, keyboard and speaker. The 80x25
// page is the truth; the terminal shows a copy of it that is brought up to
// date (changed cells only) at flush() and whenever the program waits for a key.
#include "platform/real/terminal/RealTerminal.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

#include "platform/real/Sys.h"
#include "platform/real/terminal/TerminalGuard.h"
#include "platform/real/terminal/TerminalInfo.h"
#include "platform/real/terminal/TerminalInput.h"
#include "platform/real/terminal/TerminalPage.h"

namespace mv::real {
namespace {

constexpr int kEscDelayMs = 30;     // a lone ESC byte is the Esc key after this
constexpr int kToneCapMs = 2000;    // a console tone stops by itself if nobody silences it
constexpr int kPitClock = 1193180;  // the console speaker counts periods of this clock
const std::string kTooSmall = "Morvane needs a terminal of at least 80x24 characters";
const std::string kQuitHint = kTooSmall + "; Esc, then Y quits";
const std::string kQuitQuestion = kTooSmall + "; quit Morvane (Y/N)?";

std::int64_t nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool cursorVisibleFor(std::uint16_t shape) {
    int start = shape >> 8;
    int end = shape & 0xFF;
    if (start & 0x20) return false;  // the disable bit
    start &= 0x1F;
    end &= 0x1F;
    return start <= 15 && start <= end;
}

// Keys one at a time without echo; Ctrl+C still interrupts.
termios programModes(const termios& normal) {
    termios t = normal;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

class TerminalBackend final : public RealTerminal {
  public:
    explicit TerminalBackend(sys::Calls& calls) : calls_(calls) {
        for (std::size_t i = 0; i < kPageBytes; i += 2) {
            page_[i] = ' ';
            page_[i + 1] = 0x07;
        }
    }
    ~TerminalBackend() override { restore(); }

    TextPage& page() override {
        takeOver();
        return page_;
    }
    void setCursorShape(std::uint16_t shape) override {
        takeOver();
        cursorShown_ = cursorVisibleFor(shape);
    }
    void moveCursor(int column, int row) override {
        takeOver();
        cursorColumn_ = column;
        cursorRow_ = row;
    }
    void cursorPosition(int& column, int& row) override {
        takeOver();
        column = cursorColumn_;
        row = cursorRow_;
    }
    void flush() override {
        takeOver();
        handleWakes();
        render();
    }

    std::uint8_t readKey() override {
        takeOver();
        for (;;) {
            decodeInput(true);
            if (!keys_.empty()) {
                std::uint8_t k = keys_.front();
                keys_.pop_front();
                return k;
            }
            render();
            int timeout = -1;
            if (decoder_.incomplete()) {
                timeout = static_cast<int>(std::max<std::int64_t>(0, settleAt_ - nowMs()));
            }
            pump(timeout);
        }
    }

    bool keyWaiting() override {
        takeOver();
        handleWakes();
        render();
        pump(0);
        decodeInput(false);
        return !keys_.empty();
    }

    void tone(int hertz) override {
        if (hertz <= 0) {
            silence();
            return;
        }
        if (!taken_) return;
        if (console_) {
            auto period = static_cast<unsigned long>(std::clamp(kPitClock / hertz, 1, 0xFFFF));
            unsigned long argument = (static_cast<unsigned long>(kToneCapMs) << 16) | period;
            if (calls_.ioctl(outFd_, KDMKTONE, reinterpret_cast<void*>(argument)) == 0) return;
        }
        send(info_.bellSound);
    }
    void silence() override {
        if (taken_ && console_) calls_.ioctl(outFd_, KDMKTONE, nullptr);
    }
    void delayMs(int milliseconds) override {
        if (taken_) {
            handleWakes();
            render();
        }
        timespec until{};
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        std::int64_t ns =
            until.tv_nsec + static_cast<std::int64_t>(std::max(0, milliseconds)) * 1000000;
        until.tv_sec += static_cast<time_t>(ns / 1000000000);
        until.tv_nsec = static_cast<long>(ns % 1000000000);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }

    [[noreturn]] void exitWithLine(int code, const std::string& line) override {
        restore();
        std::string out = line + "\n";
        if (!calls_.writeAll(STDERR_FILENO, out.data(), out.size())) {
            int fd = calls_.open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
                calls_.writeAll(fd, out.data(), out.size());
                calls_.close(fd);
            }
        }
        std::fflush(nullptr);
        // Ends at once: a run-time error runs no shutdown steps and no exit handlers.
        std::_Exit(code);
    }

    void restore() override {
        if (!taken_) return;
        silence();
        guard::putTerminalBack();
        guard::removeSignals();
        guard::closeWakePipe();
        if (ownFd_ >= 0) calls_.close(ownFd_);
        ownFd_ = -1;
        taken_ = false;
        graphics_ = false;
    }

    void enterGraphics() override {
        takeOver();
        handleWakes();
        graphics_ = true;
        send(renderer_->notice("", 0));  // a blank screen, the cursor hidden
        noticeShown_ = false;
        render();
    }
    void leaveGraphics() override {
        takeOver();
        graphics_ = false;
        renderer_->invalidate();  // the screen holds whatever the graphics left
        noticeShown_ = false;
        render();
    }
    void writeRaw(const std::string& bytes) override {
        takeOver();
        send(bytes);
    }
    TerminalSize size() override {
        takeOver();
        TerminalSize s{columns_, rows_, 0, 0};
        winsize ws{};
        if (calls_.ioctl(outFd_, TIOCGWINSZ, &ws) == 0) {
            if (ws.ws_col > 0) s.columns = ws.ws_col;
            if (ws.ws_row > 0) s.rows = ws.ws_row;
            s.pixelWidth = ws.ws_xpixel;
            s.pixelHeight = ws.ws_ypixel;
        }
        return s;
    }
    std::string query(const std::string& request, char terminator, int timeoutMs) override {
        writeRaw(request);
        std::string input;
        std::int64_t deadline = nowMs() + std::max(0, timeoutMs);
        QueryReply r;
        for (;;) {
            r = splitReply(input, terminator);
            std::int64_t left = deadline - nowMs();
            if (r.complete || left <= 0) break;
            pollfd f{inFd_, POLLIN, 0};
            if (calls_.poll(&f, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[512];
            ssize_t n = calls_.read(inFd_, buffer, sizeof buffer);
            if (n <= 0) break;
            input.append(buffer, static_cast<std::size_t>(n));
        }
        decoder_.feed(r.others);
        return r.reply;
    }

  private:
    void takeOver();
    void openDevice();
    void enterProgramModes();
    void render();
    void send(const std::string& bytes) {
        if (!bytes.empty()) calls_.writeAll(outFd_, bytes.data(), bytes.size());
    }
    void readSize();
    void handleWakes();
    void pump(int timeoutMs);
    void decodeInput(bool mayQuit);
    bool tooSmall() const { return columns_ < kColumns || rows_ < kFewestRows; }
    void answerNotice(const std::deque<std::uint8_t>& keys);

    sys::Calls& calls_;
    TextPage page_{};
    bool taken_ = false;
    bool infoLoaded_ = false;
    bool graphics_ = false;
    bool noticeShown_ = false;
    bool quitAsked_ = false;  // Esc at the notice: Y now quits
    bool console_ = false;
    bool cursorShown_ = true;
    int cursorColumn_ = 1;
    int cursorRow_ = 1;
    int columns_ = kColumns;
    int rows_ = kRows;

    int inFd_ = -1;
    int outFd_ = -1;
    int ownFd_ = -1;  // the controlling terminal, opened when stdin/stdout are not one
    TerminalInfo info_;
    std::optional<PageRenderer> renderer_;

    KeyDecoder decoder_;
    std::deque<std::uint8_t> keys_;
    std::int64_t settleAt_ = 0;
};

void TerminalBackend::takeOver() {
    if (taken_) return;
    openDevice();
    if (!infoLoaded_) {
        if (auto error = loadTerminalInfo(outFd_, info_)) exitWithLine(1, *error);
        infoLoaded_ = true;
        renderer_.emplace(info_.codes);
    }
    termios normal{};
    if (calls_.tcgetattr(outFd_, &normal) != 0) exitWithLine(1, "Morvane needs a terminal");
    guard::prepare(outFd_, normal, info_.leave);
    guard::openWakePipe();
    guard::installSignals();
    int keyboardType = 0;
    console_ = calls_.ioctl(outFd_, KDGKBTYPE, &keyboardType) == 0;
    taken_ = true;
    enterProgramModes();
    readSize();
}

void TerminalBackend::openDevice() {
    if (calls_.isatty(STDIN_FILENO) && calls_.isatty(STDOUT_FILENO)) {
        inFd_ = STDIN_FILENO;
        outFd_ = STDOUT_FILENO;
        return;
    }
    ownFd_ = calls_.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ownFd_ < 0) exitWithLine(1, "Morvane needs a terminal");
    inFd_ = outFd_ = ownFd_;
}

// Also after a stop: the shell may have left its own modes meanwhile.
void TerminalBackend::enterProgramModes() {
    // Armed first: a signal from here on finds the terminal's way back.
    guard::arm();
    termios modes = programModes(guard::normalModes());
    if (calls_.tcsetattr(outFd_, TCSANOW, &modes) != 0) {
        exitWithLine(
            1, std::string("Morvane cannot set its terminal's modes: ") + std::strerror(errno));
    }
    send(info_.enter);
    renderer_->invalidate();
    noticeShown_ = false;
}

void TerminalBackend::render() {
    if (!taken_) return;
    // Also over the graphics preview, which draws nothing while the window is too small.
    if (tooSmall()) {
        if (!noticeShown_)
            send(renderer_->notice(quitAsked_ ? kQuitQuestion : kQuitHint, columns_));
        noticeShown_ = true;
        return;
    }
    noticeShown_ = false;
    quitAsked_ = false;
    if (graphics_) return;
    send(renderer_->update(page_, cursorColumn_, cursorRow_, cursorShown_, columns_, rows_));
}

void TerminalBackend::readSize() {
    winsize ws{};
    if (calls_.ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        columns_ = ws.ws_col;
        rows_ = ws.ws_row;
    }
}

void TerminalBackend::handleWakes() {
    guard::Wakes w = guard::takeWakes();
    if (w.continued && !guard::armed()) {  // put back for a stop
        calls_.tcgetattr(outFd_, &guard::normalModes());
        enterProgramModes();
        guard::retakeSuspend();
    }
    if (w.continued || w.resized) {
        readSize();
        renderer_->invalidate();
        noticeShown_ = false;
        render();
    }
}

// Waits up to the time (-1: for ever) for input or a wake-up, and takes what came.
void TerminalBackend::pump(int timeoutMs) {
    pollfd fds[2] = {{inFd_, POLLIN, 0}, {guard::wakeFd(), POLLIN, 0}};
    int ready = calls_.poll(fds, guard::wakeFd() >= 0 ? 2 : 1, timeoutMs);
    if (ready <= 0) return;
    if (fds[1].revents & POLLIN) handleWakes();
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[256];
    ssize_t n = calls_.read(inFd_, buffer, sizeof buffer);
    if (n > 0) {
        decoder_.feed(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
        exitWithLine(1, "Morvane lost its terminal");
    }
}

// Only where the program waits for a key may it end at the notice: in the midst of work
// (a transfer) the keys are only dropped.
void TerminalBackend::decodeInput(bool mayQuit) {
    std::int64_t now = nowMs();
    bool settle = decoder_.incomplete() && settleAt_ != 0 && now >= settleAt_;
    if (tooSmall()) {
        std::deque<std::uint8_t> unseen;  // typed at the notice: the user could not see the page
        decoder_.decode(unseen, settle);
        if (mayQuit) answerNotice(unseen);
    } else {
        decoder_.decode(keys_, settle);
    }
    if (!decoder_.incomplete()) {
        settleAt_ = 0;
    } else if (settleAt_ == 0 || settle) {
        settleAt_ = now + kEscDelayMs;
    }
}

// Esc asks; then Y quits as the menu's Exit does, any other key takes the question back.
void TerminalBackend::answerNotice(const std::deque<std::uint8_t>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool extended = keys[i] == 0;
        const std::uint8_t k = extended && i + 1 < keys.size() ? keys[++i] : keys[i];
        const bool asked = quitAsked_;
        if (asked && !extended && (k == 'y' || k == 'Y')) {
            restore();
            std::fflush(nullptr);
            std::_Exit(0);
        }
        quitAsked_ = !asked && !extended && k == 27;
        if (quitAsked_ != asked) noticeShown_ = false;
    }
    if (!noticeShown_) render();
}

}  // namespace

std::unique_ptr<RealTerminal> makeTerminal(sys::Calls& calls) {
    return std::make_unique<TerminalBackend>(calls);
}

}  // namespace mv::real
