// The built program in a pseudo-terminal for the benchmarks (terminal_bench, preview_bench):
// a session under the launcher with a private /dev, so that it never sees the machine's
// ports, and the preview's keys timed until their frame has arrived whole.
#pragma once

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RealProgram.h"

namespace mv::bench {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The program behind the launcher in an 80x25 pseudo-terminal; no emulator,
// the bytes it writes are searched directly.
class Session {
  public:
    // `term`: the TERM the program sees; `ws`: the window, pixels included.
    explicit Session(const std::string& program, const std::string& term = "xterm-256color",
                     winsize ws = {25, 80, 0, 0},
                     const std::vector<std::pair<std::string, std::string>>& files = {}) {
        mv::test::Launch l;
        l.program = program;
        std::string script = mv::test::writeLauncher(launcher_.path(), l);
        for (const auto& [name, bytes] : files) std::ofstream(work_ / name) << bytes;
        started = Clock::now();
        pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (::chdir(work_.path().c_str()) != 0) ::_exit(126);
            ::setenv("TERM", term.c_str(), 1);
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
    // When the last of `marks` arrived, each found after the one before it from byte `from`.
    std::optional<Clock::time_point> waitForSequence(const std::vector<std::string>& marks,
                                                     std::size_t from, int timeoutMs = 5000) {
        std::optional<Clock::time_point> at;
        for (const std::string& mark : marks) {
            at = waitFor(mark, from, timeoutMs);
            if (!at) return at;
            from = output_.find(mark, from) + mark.size();
        }
        return at;
    }
    // The program's own largest resident size so far, in kB. The launcher
    // ends in `exec`, so the program has the session's process id; its
    // VmHWM counts its own memory only, not that of the shell and mounts before it.
    long programPeakKb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    bool runsProgram(const std::string& program) const {
        std::error_code e;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", e) ==
               std::filesystem::path(program);
    }
    // Ends the program with a signal (or waits for its own end).
    void end(bool signal = true) {
        if (signal) ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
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

inline void setStatistics(benchmark::State& state, std::vector<double> ms,
                          const std::string& prefix) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters[prefix + "median_ms"] = ms[ms.size() / 2];
    state.counters[prefix + "worst_ms"] = ms.back();
}

// A 240x128 8-bit BMP of a gradient in 256 grays.
inline std::string gradientBmp() {
    constexpr int w = 240, h = 128;
    std::string b;
    auto le = [&b](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i) & 255);
    };
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    b += "BM";
    le(offset + w * h, 4);
    le(0, 4);
    le(offset, 4);
    le(40, 4);
    le(w, 4);
    le(h, 4);
    le(1, 2);
    le(8, 2);
    le(0, 4);
    le(w * h, 4);
    le(2835, 4);
    le(2835, 4);
    le(256, 4);
    le(0, 4);
    for (std::uint32_t i = 0; i < 256; ++i) le(i | i << 8 | i << 16, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b += static_cast<char>((x + 2 * y) % 256);
    return b;
}

struct PtyPreviewCase {
    const char* term;
    const char* answer;                   // to the detection query
    std::vector<std::string> frame;       // marks in the bytes of one frame, the last ends it
    bool viewSwitch;                      // O and T by turns, else + and -
    std::vector<std::string> setup = {};  // keys sent once before, each waited for
    std::vector<std::string> keys = {};   // by turns in place of the above
    std::string picture = {};             // the file loaded (pic.jpg), else the gradient BMP
};

// A session with a picture in the preview on a 96x31 window of 960x620
// pixels (3x): each key until the new frame has arrived whole, and the
// program's own peak memory.
inline void previewThroughPty(benchmark::State& state, const PtyPreviewCase& c) {
    if (!mv::test::canIsolate()) {
        state.SkipWithError("no mount namespace for a private /dev");
        return;
    }
    const bool photo = !c.picture.empty();
    Session s(MV_BINARY, c.term, winsize{31, 96, 960, 620},
              {{photo ? "pic.jpg" : "pic.bmp", photo ? c.picture : gradientBmp()}});
    if (!s.waitFor(" Planes: ", 0)) {
        state.SkipWithError("the menu did not come up");
        return;
    }
    std::size_t from = s.received();
    s.send("\r");
    s.waitFor("Enter Input-filename", from);
    from = s.received();
    s.send("pic\r");
    if (!s.waitFor("Save picture as BIN file", from)) {
        state.SkipWithError("the picture did not load");
        return;
    }
    from = s.received();
    s.send("\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r");
    if (!s.waitFor("\x1b[c", from)) {
        state.SkipWithError("no detection query");
        return;
    }
    from = s.received();
    s.send(c.answer);
    if (!s.waitForSequence(c.frame, from)) {
        state.SkipWithError("no first frame");
        return;
    }
    for (const std::string& key : c.setup) {
        from = s.received();
        s.send(key);
        if (!s.waitForSequence(c.frame, from)) {
            state.SkipWithError("no frame after a setup key");
            return;
        }
    }
    std::vector<double> latencies;
    std::size_t bytes = 0;
    bool up = true;
    for (auto _ : state) {
        from = s.received();
        auto sent = Clock::now();
        if (!c.keys.empty())
            s.send(up ? c.keys[0] : c.keys[1]);
        else
            s.send(c.viewSwitch ? (up ? "O" : "T") : (up ? "+" : "-"));
        auto shown = s.waitForSequence(c.frame, from);
        if (!shown) {
            state.SkipWithError("no frame after a key");
            break;
        }
        bytes += s.received() - from;
        double ms = msBetween(sent, *shown);
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000);
        up = !up;
    }
    setStatistics(state, latencies, "");
    state.counters["bytes/frame"] = static_cast<double>(bytes) /
                                    static_cast<double>(std::max<std::size_t>(1, latencies.size()));
    if (s.runsProgram(MV_BINARY))
        state.counters["peak_MB"] = static_cast<double>(s.programPeakKb()) / 1024;
    s.end();
}

}  // namespace mv::bench
