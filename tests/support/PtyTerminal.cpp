#include "tests/support/PtyTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/Cp437.h"

namespace mv::test {
namespace {

int onTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<PtyTerminal*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = value->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean;
    return 1;
}

// What the emulator answers (device attributes, cursor reports) goes back to the program.
void onOutput(const char* bytes, size_t len, void* user) {
    int fd = *static_cast<int*>(user);
    while (len > 0) {
        ssize_t n = ::write(fd, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
}

const VTermScreenCallbacks kCallbacks = {nullptr, nullptr, nullptr, onTermProp,
                                         nullptr, nullptr, nullptr, nullptr};

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyTerminal::PtyTerminal(const std::string& program, const std::string& cwd, int columns, int rows,
                         const std::vector<std::string>& env)
    : columns_(columns), rows_(rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("COLORTERM", "truecolor", 1);
        ::unsetenv("TMUX");
        ::unsetenv("KITTY_WINDOW_ID");
        for (const std::string& e : env) {
            auto eq = e.find('=');
            if (eq == std::string::npos) {
                ::unsetenv(e.c_str());
            } else {
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, onOutput, &master_);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

PtyTerminal::~PtyTerminal() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (vt_) vterm_free(vt_);
}

bool PtyTerminal::readSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r <= 0) return false;
    char buffer[65536];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    return true;
}

void PtyTerminal::pump(int milliseconds) {
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (remainingMs(deadline) > 0) {
        if (!readSome(remainingMs(deadline))) {
            if (exited_) break;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                while (readSome(0)) {
                }
                break;
            }
        }
    }
}

void PtyTerminal::send(const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(master_, p, left);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            readSome(5);
            continue;
        }
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool PtyTerminal::waitFor(const std::string& text, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (screenText().find(text) != std::string::npos) return true;
        if (remainingMs(deadline) == 0) return false;
        pump(std::min(20, remainingMs(deadline)));
    }
}

bool PtyTerminal::waitForAt(int column, int row, const std::string& text, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string line = rowText(row);
        // rowText is UTF-8: find the byte offset of the column first.
        std::size_t at = 0;
        for (int c = 1; c < column && at < line.size(); ++c) {
            ++at;
            while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
        }
        if (line.compare(at, text.size(), text) == 0) return true;
        if (remainingMs(deadline) == 0) return false;
        pump(std::min(20, remainingMs(deadline)));
    }
}

std::string PtyTerminal::rowText(int row) {
    std::string out;
    for (int c = 0; c < columns_; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, c}, &cell);
        if (cell.chars[0] == 0) {
            out.push_back(' ');
        } else {
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
                appendUtf8(out, static_cast<char32_t>(cell.chars[i]));
        }
    }
    return out;
}

std::string PtyTerminal::screenText() {
    std::string out;
    for (int r = 1; r <= rows_; ++r) {
        if (r > 1) out.push_back('\n');
        out += rowText(r);
    }
    return out;
}

std::uint32_t PtyTerminal::colourAt(int column, int row, bool fg) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    VTermColor colour = fg ? cell.fg : cell.bg;
    if (cell.attrs.reverse) colour = fg ? cell.bg : cell.fg;
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return (std::uint32_t(colour.rgb.red) << 16) | (std::uint32_t(colour.rgb.green) << 8) |
           colour.rgb.blue;
}

std::uint32_t PtyTerminal::foreground(int column, int row) {
    return colourAt(column, row, true);
}
std::uint32_t PtyTerminal::background(int column, int row) {
    return colourAt(column, row, false);
}

bool PtyTerminal::cursorVisible() {
    return cursorVisible_;
}

int PtyTerminal::waitExit(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited_) {
        if (remainingMs(deadline) == 0) return -1;
        pump(std::min(20, remainingMs(deadline)));
    }
    return exitCode_;
}

void PtyTerminal::signal(int sig) {
    if (!exited_) ::kill(pid_, sig);
}

void PtyTerminal::resize(int columns, int rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows, columns);
    if (!exited_) ::kill(pid_, SIGWINCH);
}

bool PtyTerminal::altScreen() {
    return altScreen_;
}

std::string PtyTerminal::output() {
    return output_;
}

}  // namespace mv::test
