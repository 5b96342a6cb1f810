// The built program in a pseudo-terminal: how soon a key press shows on the
// screen, how soon the menu is up after the start, and how much memory a
// session takes. It runs with a private /dev, as in the end-to-end tests, so
// that it never sees the machine's ports.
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

#include "bench/PtySession.h"
#include "tests/support/RealProgram.h"

namespace {

using namespace mv::bench;

const std::string kStatus = " Planes: 2 - Mem: Empty   ";
// Down and Up between the first two rows: row 9 is the last row either redraw touches.
const std::string kRow9 = "Load RAW Picture into memory";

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
// (unshare, mounts) stays out.
void BM_StartToMenu(benchmark::State& state) {
    if (!mv::test::canIsolate()) {
        state.SkipWithError("no mount namespace for a private /dev");
        return;
    }
    mv::test::TempFolder scripts;
    std::string timed = scripts / "timed.sh";
    std::ofstream(timed) << "#!/bin/sh\nprintf 'T%s\\n' \"$(date +%s%N)\"\nexec '" << MV_BINARY
                         << "'\n";
    ::chmod(timed.c_str(), 0755);
    std::vector<double> total, takeOverToMenu;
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
        takeOverToMenu.push_back(msBetween(s.firstEscape.value_or(*menu), *menu));
        state.SetIterationTime(t / 1000);
        s.end();
    }
    setStatistics(state, total, "total_");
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
        if (!s.waitFor(kStatus, 0) || !s.runsProgram(MV_BINARY)) {
            state.SkipWithError("the menu did not come up");
            break;
        }
        for (int i = 0; i < 12; ++i) s.send("\x1b[B");
        for (int i = 0; i < 12; ++i) s.send("\x1b[A");
        std::size_t from = s.received();
        s.send("\x1b");
        s.waitFor("Quit Morvane", from);
        from = s.received();
        s.send("n");
        s.waitFor("\x1b[", from);  // the menu drawn back
        peakKb = std::max(peakKb, s.programPeakKb());
        s.end();
    }
    state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024;
}
BENCHMARK(BM_PeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PreviewKittyKeyThroughPty(benchmark::State& state) {
    previewThroughPty(
        state,
        {"xterm-kitty", "\x1b_Gi=31;OK\x1b\\\x1b[?62c", {"\x1b_Ga=T", "m=0;", "\x1b\\"}, false});
}
void BM_PreviewSixelViewSwitchThroughPty(benchmark::State& state) {
    previewThroughPty(state, {"xterm-256color", "\x1b[?62;4c", {"\x1bP", "\x1b\\"}, true});
}
void BM_PreviewBlocksKeyThroughPty(benchmark::State& state) {
    previewThroughPty(state, {"xterm-256color", "\x1b[?62c", {"\x1b[", "\x1b[0m"}, false});
}
BENCHMARK(BM_PreviewKittyKeyThroughPty)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewSixelViewSwitchThroughPty)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewBlocksKeyThroughPty)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace
