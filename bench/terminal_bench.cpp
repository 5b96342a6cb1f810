// The built program in a pseudo-terminal: how soon a key press shows on the
// screen, how soon the menu is up after the start, and how much memory a
// session takes. It runs with a private /dev, as in the end-to-end tests, so
// that it never sees the machine's ports.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RealProgram.h"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The program behind the launcher in an 80x25 pseudo-terminal; no emulator,
// the bytes it writes are searched directly.
class Session {
  public:
    explicit Session(const std::string& program) {
        mv::test::Launch l;
        l.program = program;
        std::string script = mv::test::writeLauncher(launcher_.path(), l);
        winsize ws{25, 80, 0, 0};
        started = Clock::now();
        pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (::chdir(work_.path().c_str()) != 0) ::_exit(126);
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("COLORTERM", "truecolor", 1);
            ::execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Session() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // When `text` arrived in the output after byte `from`; nothing after the time-out.
    std::optional<Clock::time_point> waitFor(const std::string& text, std::size_t from,
                                             int timeoutMs = 5000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (output_.find(text, from) != std::string::npos) return arrival_;
            int left = static_cast<int>(msBetween(Clock::now(), deadline));
            if (left <= 0) return std::nullopt;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            char buffer[65536];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            arrival_ = Clock::now();
            if (!firstEscape && std::memchr(buffer, '\x1b', static_cast<std::size_t>(n)))
                firstEscape = arrival_;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void send(const std::string& bytes) {
        [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size());
    }
    std::size_t received() const { return output_.size(); }
    const std::string& output() const { return output_; }
    // Ends the program with a signal (or waits for its own end); the largest
    // resident size it reached, in kB.
    long endAndPeakKb(bool signal = true) {
        if (signal) ::kill(pid_, SIGTERM);
        int status = 0;
        rusage usage{};
        ::wait4(pid_, &status, 0, &usage);
        ended_ = true;
        return usage.ru_maxrss;
    }

    Clock::time_point started;
    std::optional<Clock::time_point> firstEscape;  // the take-over

  private:
    mv::test::TempFolder work_;
    mv::test::TempFolder launcher_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string output_;
    Clock::time_point arrival_;
};

const std::string kStatus = " Planes: 2 - Mem: Empty   ";
// Down and Up between the first two rows: row 9 is the last row either redraw touches.
const std::string kRow9 = "Load RAW Picture into memory";

void setStatistics(benchmark::State& state, std::vector<double> ms, const std::string& prefix) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters[prefix + "median_ms"] = ms[ms.size() / 2];
    state.counters[prefix + "worst_ms"] = ms.back();
}

// Key press written to the pty until the redraw it causes has arrived.
void BM_KeyPressToScreen(benchmark::State& state) {
    if (!mv::test::canIsolate()) {
        state.SkipWithError("no mount namespace for a private /dev");
        return;
    }
    Session s(MV_BINARY);
    if (!s.waitFor(kStatus, 0)) {
        state.SkipWithError("the menu did not come up");
        return;
    }
    std::vector<double> latencies;
    bool down = true;
    for (auto _ : state) {
        std::size_t from = s.received();
        auto sent = Clock::now();
        s.send(down ? "\x1b[B" : "\x1b[A");
        auto shown = s.waitFor(kRow9, from);
        if (!shown) {
            state.SkipWithError("no redraw after a key");
            break;
        }
        double ms = msBetween(sent, *shown);
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000);
        down = !down;
    }
    setStatistics(state, latencies, "");
}
BENCHMARK(BM_KeyPressToScreen)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Start until the menu is drawn. A script run behind the launcher prints the
// wall-clock time and then becomes the program, so the launcher's own cost
// (unshare, mounts) stays out. The link calibration always ends five clock
// ticks (274.6 ms) after the program's clock starts; "net" takes it off.
void BM_StartToMenu(benchmark::State& state) {
    if (!mv::test::canIsolate()) {
        state.SkipWithError("no mount namespace for a private /dev");
        return;
    }
    constexpr double kCalibrationMs = 5 / 18.2065 * 1000;
    mv::test::TempFolder scripts;
    std::string timed = scripts / "timed.sh";
    std::ofstream(timed) << "#!/bin/sh\nprintf 'T%s\\n' \"$(date +%s%N)\"\nexec '" << MV_BINARY
                         << "'\n";
    ::chmod(timed.c_str(), 0755);
    std::vector<double> total, takeOverToMenu, withoutCalibration;
    for (auto _ : state) {
        Session s(timed);
        auto stamp = s.waitFor("\n", 0);
        auto menu = s.waitFor(kStatus, 0);
        auto menuWall =
            std::chrono::system_clock::now() - (Clock::now() - menu.value_or(Clock::now()));
        std::size_t at = s.output().find('T');
        if (!stamp || !menu || at == std::string::npos) {
            state.SkipWithError("the menu did not come up");
            break;
        }
        std::chrono::system_clock::time_point started{
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(std::stoll(s.output().substr(at + 1))))};
        double t = std::chrono::duration<double, std::milli>(menuWall - started).count();
        total.push_back(t);
        withoutCalibration.push_back(t - kCalibrationMs);
        takeOverToMenu.push_back(msBetween(s.firstEscape.value_or(*menu), *menu));
        state.SetIterationTime(t / 1000);
        s.endAndPeakKb();
    }
    setStatistics(state, total, "total_");
    setStatistics(state, withoutCalibration, "net_");
    setStatistics(state, takeOverToMenu, "takeover_to_menu_");
}
BENCHMARK(BM_StartToMenu)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A session: start, move through every row, open and refuse the quit question.
void BM_PeakMemory(benchmark::State& state) {
    if (!mv::test::canIsolate()) {
        state.SkipWithError("no mount namespace for a private /dev");
        return;
    }
    long peakKb = 0;
    for (auto _ : state) {
        Session s(MV_BINARY);
        if (!s.waitFor(kStatus, 0)) {
            state.SkipWithError("the menu did not come up");
            break;
        }
        for (int i = 0; i < 12; ++i) s.send("\x1b[B");
        for (int i = 0; i < 12; ++i) s.send("\x1b[A");
        std::size_t from = s.received();
        s.send("\x1b");
        s.waitFor("Quit Morvane", from);
        s.send("n");
        peakKb = std::max(peakKb, s.endAndPeakKb());
    }
    state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024;
}
BENCHMARK(BM_PeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
