// The link's own cost: a whole 7-level transfer through the real serial code
// over a pseudo-terminal with a calculator that answers at once, the CPU a
// serial time-out uses while it waits, and a parallel byte against the
// simulated line pair beside the 1 ms pause the protocol adds to each one.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>

#include "link/Link.h"
#include "platform/real/RealFacets.h"
#include "platform/real/ports/SerialDevice.h"
#include "platform/sim/SimPc.h"
#include "shell/Shell.h"
#include "tests/link_pty_peer.h"
#include "tests/link_support.h"

namespace mv {
namespace {

// Reads thread CPU time and steady wall time around the same stretch of work, so the gap between
// the two figures is time spent waiting. The serial pair opens the slave side of a pseudo-terminal
// through the real device code and differs in its peer: started for the transfer, left idle for
// the time-out. The parallel pair shares LineBench, a simulated PC and calculator joined by
// simulated lines, and empties their logs every 256 bytes with the timer paused. Failures are read
// from the result text or the LinkStatus and reported through SkipWithError.
double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The steady clock has an arbitrary zero and is not moved by changes to the system time, so only
// the difference of two readings means something.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_SerialTransferSevenLevels(benchmark::State& state) {
    test::PtyCalculator peer;
    peer.start();
    sim::SimPc pc;
    // A real clock among simulated facets: the waits of the serial code then take real time, which
    // the wall figures need.
    std::unique_ptr<Clock> clock = real::makeClock();
    Platform platform{pc.screen,  pc.keys,  pc.speaker, *clock,    pc.files,
                      pc.program, pc.ports, pc.video,   pc.process};
    AppState app(platform);
    test::fillPicture(app, 7);
    app.settings.portCode = 4;
    std::string device = peer.slavePath();
    // The port code passed in is ignored, so whatever the settings choose, the link opens the
    // peer's slave side. The path is captured by value and stays valid inside the stored function.
    pc.ports.connect = [device](std::uint8_t) { return real::openSerialDevice(device, "COM1"); };

    // Bytes in one transfer, 11552, fixed for this seven-level picture; another picture or level
    // count needs another number. With 100 iterations n is 1155200, so 2.3104 s of wall time gives
    // 2 us per byte.
    constexpr double kBytes = 11535 + 17;
    double cpu0 = threadCpuSeconds();
    double wall0 = wallSeconds();
    for (auto _ : state) {
        ResultText result = sendPictureOfApp(app).text;
        if (result != "OK") state.SkipWithError(result.c_str());
    }
    double n = static_cast<double>(state.iterations()) * kBytes;
    state.counters["wall_us_per_byte"] = (wallSeconds() - wall0) / n * 1e6;
    state.counters["cpu_us_per_byte"] = (threadCpuSeconds() - cpu0) / n * 1e6;
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    peer.stop();
}
// Real time decides the iteration count and the reported time, because blocking on the
// pseudo-terminal uses hardly any CPU time.
BENCHMARK(BM_SerialTransferSevenLevels)->Unit(benchmark::kMillisecond)->UseRealTime();

// One receive from a peer that never answers: 48 ticks of waiting.
void BM_SerialTimeOutWait(benchmark::State& state) {
    test::PtyCalculator peer;  // not started: nothing ever answers
    sim::SimPc pc;
    std::unique_ptr<Clock> clock = real::makeClock();
    PortOpen opened = real::openSerialDevice(peer.slavePath(), "COM1");
    if (!opened.serial) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    LinkStatus status;
    LinkContext context{*clock, pc.keys, pc.speaker, status};
    SerialLink link(*opened.serial);
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        double cpu0 = threadCpuSeconds();
        double wall0 = wallSeconds();
        // The byte returned is of no interest; the outcome is read from the status message below.
        serialReceiveByte(link, context);
        cpu += threadCpuSeconds() - cpu0;
        wall += wallSeconds() - wall0;
        if (status.message != "Timed out !") state.SkipWithError("no time-out");
    }
    double n = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wall / n * 1e3;
    state.counters["cpu_ms"] = cpu / n * 1e3;
    // Share of the wait spent computing: 0.01 s of CPU over 2 s of wall time is 0.5 percent. A
    // busy wait would come near 100.
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
// Two iterations are fixed because each one lasts a full time-out.
BENCHMARK(BM_SerialTimeOutWait)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The order of the members matters: they are built from top to bottom, and lines needs calculator
// and pc, context needs status, port needs lines, and link needs port.
struct LineBench {
    sim::SimPc pc;
    sim::SimCalculator calculator;
    sim::SimLinePair lines{calculator, pc.clock};
    LinkStatus status;
    LinkContext context{pc.clock, pc.keys, pc.speaker, status};
    std::unique_ptr<ParallelPort> port = lines.openPort();
    ParallelLink link = openParallelLink(*port);
    LineBench() {
        calculator.runsReceiver = false;
        lines.reactAfter = 0;  // the partner answers at once: only the program's own time counts
    }
};

void BM_ParallelSendByte(benchmark::State& state) {
    LineBench b;
    std::uint8_t v = 0;
    for (auto _ : state) {
        parallelSendByte(b.link, b.context, v++);
        // v has wrapped from 255 to 0, so 256 bytes have gone out. The simulation's logs are
        // emptied here to keep them from growing with the iteration count, and the pause keeps the
        // clearing out of the result.
        if ((v & 0xFF) == 0) {
            state.PauseTiming();
            b.calculator.received.clear();
            b.lines.dataWrites.clear();
            b.lines.bitsFromPc.clear();
            b.pc.speaker.delays.clear();
            state.ResumeTiming();
        }
    }
    // Looked at once after the loop, so that the check adds nothing to the time per byte.
    if (b.status.fault) state.SkipWithError(b.status.message.c_str());
    state.counters["pause_ns_per_byte"] = 1e6;  // the protocol's 1 ms, not included above
}
BENCHMARK(BM_ParallelSendByte);

void BM_ParallelReceiveByte(benchmark::State& state) {
    LineBench b;
    std::uint8_t v = 0;
    for (auto _ : state) {
        // The byte has to be queued before the receive, which would otherwise find nothing to
        // read. The push is part of the measured time.
        b.calculator.outbox.push_back(v);
        benchmark::DoNotOptimize(parallelReceiveByte(b.link, b.context));
        if ((++v & 0xFF) == 0) {
            state.PauseTiming();
            b.calculator.sent.clear();
            b.lines.dataWrites.clear();
            b.lines.bitsToPc.clear();
            state.ResumeTiming();
        }
    }
    if (b.status.fault) state.SkipWithError(b.status.message.c_str());
}
BENCHMARK(BM_ParallelReceiveByte);

}  // namespace
}  // namespace mv
