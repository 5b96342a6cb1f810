// Building the level image of a full 240x128 picture in each dither mode.
#include <benchmark/benchmark.h>

#include <memory>

#include "picture/Picture.h"

namespace {

// Times only buildLevelImage, for mode values 0 to 3, each with 2 and with 7 levels. The picture,
// its thresholds and the output image are made once before the loop and reused.
void BM_BuildLevelImage240x128(benchmark::State& state) {
    const auto mode = static_cast<mv::DitherMode>(state.range(0));
    mv::Picture picture;
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    unsigned seed = 1;
    for (std::size_t i = 0; i < picture.buffer->size(); ++i) {
        // The generator's top four bits add 0 to 15 to the column ramp of 0 to 239, so the sum
        // peaks at 254 and never wraps.
        seed = seed * 1103515245u + 12345u;
        (*picture.buffer)[i] = static_cast<std::uint8_t>(i % 240 + (seed >> 28));
    }
    picture.width = 240;
    picture.height = 128;
    picture.isEmpty = false;
    mv::Levels levels;
    mv::selectDefaultLevels(picture, levels, static_cast<int>(state.range(1)));
    auto image = std::make_unique<mv::LevelImage>();
    for (auto _ : state) {
        mv::buildLevelImage(*image, picture, levels, mode);
        benchmark::DoNotOptimize(image->level.data());
    }
    state.SetLabel(mv::ditherModeName(mode));
}
BENCHMARK(BM_BuildLevelImage240x128)
    ->ArgsProduct({{0, 1, 2, 3}, {2, 7}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
