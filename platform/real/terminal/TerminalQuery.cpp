// A question to the terminal a command writes to, for a command that does not
// own the screen: raw mode only while the answer is read, and a short wait,
// since a terminal that knows none of it may stay silent.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>

#include <chrono>

#include "platform/real/RealPc.h"
#include "platform/real/Sys.h"

namespace mv::real {
namespace {

constexpr const char* kKittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
constexpr const char* kDeviceAttributes = "\x1b[c";

// Every terminal answers the device attributes, and it answers them last.
bool answered(const std::string& input) {
    std::size_t at = input.find("\x1b[?");
    return at != std::string::npos && input.find('c', at + 3) != std::string::npos;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Puts the settings back however the reading ends. The signals that end or stop
// the program wait until then, so a Ctrl+C in the wait leaves no terminal without echo.
class RawMode {
  public:
    RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~RawMode() {
        sys::systemCalls().tcsetattr(fd_, TCSANOW, &saved_);
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

  private:
    int fd_;
    termios saved_;
    sigset_t before_{};
};

}  // namespace

std::string inlineGraphicsQuery() {
    return std::string(kKittyQuery) + kDeviceAttributes;
}

std::string askTerminal(int inFd, int outFd, const std::string& request, int timeoutMs) {
    if (!sys::systemCalls().isatty(inFd) || !sys::systemCalls().isatty(outFd)) return {};
    termios saved{};
    if (sys::systemCalls().tcgetattr(inFd, &saved) != 0) return {};
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    RawMode restore(inFd, saved);
    if (sys::systemCalls().tcsetattr(inFd, TCSANOW, &raw) != 0) return {};
    if (!sys::systemCalls().writeAll(outFd, request.data(), request.size())) return {};
    std::string input;
    const std::int64_t deadline = nowMs() + timeoutMs;
    while (!answered(input)) {
        const std::int64_t left = deadline - nowMs();
        if (left <= 0) return {};
        pollfd f{inFd, POLLIN, 0};
        if (sys::systemCalls().poll(&f, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[256];
        const ssize_t n = sys::systemCalls().read(inFd, buffer, sizeof buffer);
        if (n <= 0) return {};
        input.append(buffer, static_cast<std::size_t>(n));
    }
    return input;
}

}  // namespace mv::real
