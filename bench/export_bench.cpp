// Writing a 240x128 BIN file with 7 levels: plain, and compressed plane after
// plane (mode 2) or row after row (mode 3); into the simulated PC's memory
// files and into a real file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "export/Export.h"
#include "platform/real/files/RealFiles.h"
#include "platform/sim/SimPc.h"
#include "shell/Shell.h"

namespace mv {
namespace {

// A photograph-like picture: a soft gradient, a disc, fine noise.
void fillPicture(AppState& app, bool noise) {
    // Seeded afresh on each call, so the plain, mode 2 and mode 3 rows all write the same pixels.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> jitter(-12, 12);
    std::uniform_int_distribution<int> any(0, 255);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 240; ++x) {
            // Runs from 0 at x = 0 to 255 at x = 239.
            int g = (x * 255) / 239;
            // Inside the disc the ramp is halved and inverted: at x = 150, g is 160 and becomes
            // 175.
            if ((x - 150) * (x - 150) + (y - 64) * (y - 64) < 40 * 40) g = 255 - g / 2;
            // Noise replaces the gradient and disc outright; otherwise the clamp keeps the jitter,
            // up to 12 either way, within a byte.
            g = noise ? any(rng) : std::clamp(g + jitter(rng), 0, 255);
            (*app.picture.buffer)[y * 240 + x] = static_cast<std::uint8_t>(g);
        }
    app.picture.width = 240;
    app.picture.height = 128;
    app.picture.isEmpty = false;
    selectDefaultLevels(app.picture, app.levels, 7);
}

// Only `files` comes from the caller; the rest of the platform is simulated, so the memory and
// real-file rows differ just in where the bytes go.
void writeBin(benchmark::State& state, Files& files, const Text& name) {
    const int mode = static_cast<int>(state.range(0));
    const bool noise = state.range(1) != 0;
    sim::SimPc pc;
    Platform platform{pc.screen,  pc.keys,  pc.speaker, pc.clock,  files,
                      pc.program, pc.ports, pc.video,   pc.process};
    AppState app(platform);
    startUp(app);
    fillPicture(app, noise);
    // Mode 0 turns compression off in the call below, 2 compresses with this flag clear, 3 with it
    // set.
    app.settings.useOneLineCompression = mode == 3;
    for (auto _ : state) {
        // The level image is built inside the loop, so its cost is timed too.
        ResultText r = writeBinFile(app.pc.files, name, levelImageOfApp(app), mode != 0,
                                    app.settings.useOneLineCompression != 0);
        if (r != "OK") state.SkipWithError(r.c_str());
    }
    state.SetLabel(std::string(mode == 0   ? "plain"
                               : mode == 2 ? "mode 2"
                                           : "mode 3") +
                   (noise ? ", noise" : ", picture"));
}

void BM_WriteBinToMemory(benchmark::State& state) {
    sim::SimFiles files;
    writeBin(state, files, "bench");
}

void BM_WriteBinToRealFile(benchmark::State& state) {
    real::RealFiles files;
    // The process id keeps simultaneous runs from sharing a file.
    const std::string name = "/tmp/mv-export-bench-" + std::to_string(::getpid());
    writeBin(state, files, name);
    files.remove(name + ".bin");
}

// Six rows: each mode with the picture (0), then with noise (1).
BENCHMARK(BM_WriteBinToMemory)->ArgsProduct({{0, 2, 3}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteBinToRealFile)->ArgsProduct({{0, 2, 3}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mv
