/*
 * Starts a program on a pseudo-terminal and keeps what it writes twice: as raw bytes and as a
 * screen in the emulator. Output moves only while a caller pumps, waits or sends, since there is
 * no reader thread; readSome is the one place that reads it. The waiting methods all go through
 * waitUntil, which pumps in short slices and tests a condition in between. The pump also notices
 * the program's exit, and the recorded exit keeps later calls from signalling a process that is
 * gone.
 */
#include "tests/support/PtyTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace mv::test {
namespace {

// What the emulator answers (device attributes, cursor reports) goes back to the program.
void writeAll(int fd, const char* bytes, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        len -= static_cast<std::size_t>(n);
    }
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as no limit.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyTerminal::PtyTerminal(const std::string& program, const std::string& cwd, int columns, int rows,
                         const std::vector<std::string>& env)
    : screen_(columns, rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        // _exit keeps the forked child from running the test process's exit handlers. The codes
        // follow the shell: 126 for a folder that cannot be entered, 127 for a program that cannot
        // be started.
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("COLORTERM", "truecolor", 1);
        ::unsetenv("TMUX");
        ::unsetenv("KITTY_WINDOW_ID");
        for (const std::string& e : env) {
            // An entry without '=' removes the variable. Only the first '=' splits, so "A=b=c"
            // sets A to "b=c".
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
    screen_.onAnswer([this](const char* bytes, std::size_t len) { writeAll(master_, bytes, len); });
}

PtyTerminal::~PtyTerminal() {
    // Once pump has reaped the program, its pid may belong to another process and must not be
    // killed.
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
}

bool PtyTerminal::readSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r <= 0) return false;
    char buffer[65536];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    // On Linux, reading the master fails once the program's side is closed; that counts as nothing
    // to read, and pump then checks for the exit.
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    screen_.feed(std::string(buffer, static_cast<std::size_t>(n)));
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
                // A program killed by signal 9 gives 128 + 9 = 137.
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // Takes in what the program wrote just before it ended, so its last output is not
                // lost.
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
            // When the program's input is full, its output is read meanwhile; otherwise both sides
            // could wait for each other for good.
            readSome(5);
            continue;
        }
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool PtyTerminal::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tested before the clock, so the condition gets a last look after the final pump, and one
        // look even with a time-out of 0.
        if (done()) return true;
        if (remainingMs(deadline) == 0) return false;
        pump(std::min(20, remainingMs(deadline)));
    }
}

bool PtyTerminal::waitFor(const std::string& text, int timeoutMs) {
    return waitUntil([&] { return screenText().find(text) != std::string::npos; }, timeoutMs);
}

// Asks for as many cells as text has bytes. With UTF-8 that can be more cells than characters,
// hence starts_with and not equality.
bool PtyTerminal::waitForAt(int column, int row, const std::string& text, int timeoutMs) {
    return waitUntil(
        [&] { return textAt(column, row, static_cast<int>(text.size())).starts_with(text); },
        timeoutMs);
}

std::string PtyTerminal::rowText(int row) {
    return screen_.rowText(row);
}

std::string PtyTerminal::textAt(int column, int row, int count) {
    return screen_.textAt(column, row, count);
}

std::string PtyTerminal::screenText() {
    return screen_.screenText();
}

std::uint32_t PtyTerminal::foreground(int column, int row) {
    return screen_.foreground(column, row);
}

std::uint32_t PtyTerminal::background(int column, int row) {
    return screen_.background(column, row);
}

bool PtyTerminal::cursorVisible() {
    return screen_.cursorVisible();
}

int PtyTerminal::waitExit(int timeoutMs) {
    // Only pump sets exited_, so the exit is noticed through the pumping in waitUntil.
    return waitUntil([this] { return exited_; }, timeoutMs) ? exitCode_ : -1;
}

void PtyTerminal::signal(int sig) {
    if (!exited_) ::kill(pid_, sig);
}

void PtyTerminal::resize(int columns, int rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    // The emulator must follow the pty's new size, or the redrawn output would be laid out on the
    // old grid.
    screen_.resize(columns, rows);
    if (!exited_) ::kill(pid_, SIGWINCH);
}

bool PtyTerminal::altScreen() {
    return screen_.altScreen();
}

std::string PtyTerminal::output() {
    return output_;
}

}  // namespace mv::test
