#include "platform/real/terminal/TerminalGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/real/Sys.h"

namespace mv::real::guard {
namespace {

// Plain data, written while disarmed, read by the handlers with
// async-signal-safe calls only (never through the fault hook).
struct Emergency {
    volatile std::sig_atomic_t armed = 0;
    int fd = -1;
    termios modes{};
    const char* sequence = nullptr;
    std::size_t length = 0;
};
Emergency gEmergency;
std::string gLeave;           // the leave sequence, whatever its length; holds gEmergency.sequence
int gWakePipe[2] = {-1, -1};  // a byte per resize ('w'), stop ('s') or continue ('c')
bool gSuspendHandled = false;

void wake(char why) {
    int saved = errno;
    [[maybe_unused]] ssize_t r = ::write(gWakePipe[1], &why, 1);
    errno = saved;
}

void onEndingSignal(int sig) {
    putTerminalBack();
    ::raise(sig);  // the handler was reset: the signal now ends the process as usual
}

void onContinue(int) {
    wake('c');
}

void onSuspend(int sig) {
    int saved = errno;
    putTerminalBack();
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    ::raise(sig);  // stops the process once this handler returns
    errno = saved;
    // Read after the stop, or at once where the system drops the stop (a
    // process group without job control): either way the program takes the
    // terminal again.
    wake('s');
}

void onResize(int) {
    wake('w');
}

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Only taken when nobody else handles them (a sanitizer's report comes first).
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kHandled = std::size(kEndingSignals) + std::size(kFaultSignals) + 3;

struct SavedAction {
    int sig = 0;
    struct sigaction action {};
};
std::array<SavedAction, kHandled> gSaved{};
std::size_t gSavedCount = 0;

bool take(int sig, void (*handler)(int), int flags, bool onlyIfDefault) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) return false;
    bool plain = !(old.sa_flags & SA_SIGINFO);
    if (plain && old.sa_handler == SIG_IGN) return false;
    if (onlyIfDefault && !(plain && old.sa_handler == SIG_DFL)) return false;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, nullptr) != 0) return false;
    gSaved[gSavedCount++] = {sig, old};
    return true;
}

}  // namespace

void prepare(int fd, const termios& normal, const std::string& leave) {
    gEmergency.modes = normal;
    gEmergency.fd = fd;
    gLeave = leave;
    gEmergency.sequence = gLeave.data();
    gEmergency.length = gLeave.size();
    static bool atExitSet = false;
    if (!atExitSet) atExitSet = std::atexit(putTerminalBack) == 0;
}

termios& normalModes() {
    return gEmergency.modes;
}

void arm() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gEmergency.armed = 1;
}

bool armed() {
    return gEmergency.armed != 0;
}

void putTerminalBack() {
    if (!gEmergency.armed) return;
    gEmergency.armed = 0;
    const char* p = gEmergency.sequence;
    std::size_t n = gEmergency.length;
    while (n > 0) {
        ssize_t w = ::write(gEmergency.fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    ::tcsetattr(gEmergency.fd, TCSANOW, &gEmergency.modes);
}

void installSignals() {
    gSavedCount = 0;
    for (int sig : kEndingSignals) take(sig, onEndingSignal, SA_RESETHAND, false);
    for (int sig : kFaultSignals) take(sig, onEndingSignal, SA_RESETHAND, true);
    if (gWakePipe[1] >= 0) {
        take(SIGWINCH, onResize, SA_RESTART, false);
        gSuspendHandled = take(SIGTSTP, onSuspend, 0, false);
        take(SIGCONT, onContinue, SA_RESTART, false);
    }
}

void removeSignals() {
    for (std::size_t i = 0; i < gSavedCount; ++i) {
        ::sigaction(gSaved[i].sig, &gSaved[i].action, nullptr);
    }
    gSavedCount = 0;
}

void retakeSuspend() {
    if (!gSuspendHandled) return;
    struct sigaction sa {};
    sa.sa_handler = onSuspend;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTSTP, &sa, nullptr);
}

bool openWakePipe() {
    if (sys::systemCalls().pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) == 0) return true;
    gWakePipe[0] = gWakePipe[1] = -1;
    return false;
}

void closeWakePipe() {
    for (int& fd : gWakePipe) {
        if (fd >= 0) sys::systemCalls().close(fd);
        fd = -1;
    }
}

int wakeFd() {
    return gWakePipe[0];
}

Wakes takeWakes() {
    Wakes w;
    if (gWakePipe[0] < 0) return w;
    char why[64];
    for (ssize_t n; (n = sys::systemCalls().read(gWakePipe[0], why, sizeof why)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) (why[i] == 'w' ? w.resized : w.continued) = true;
    }
    return w;
}

}  // namespace mv::real::guard
