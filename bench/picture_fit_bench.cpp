// The linear-light fit alone, on pixels made here: a 640x480 photo as the JPEG
// decoder gives it (opaque), the same with alpha (a PNG), and a 2000x1500 one
// with alpha that takes the box pre-shrink first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "import/Decoded.h"

namespace {

// Smooth waves with a little noise, so the sRGB lookups see photo-like values.
mv::RgbaImage photo(int width, int height, bool alpha) {
    mv::RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t noise = 12345;
    std::uint8_t* p = image.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 4) {
            noise = noise * 1664525u + 1013904223u;
            const int jitter = static_cast<int>(noise >> 28) - 8;
            for (int k = 0; k < 3; ++k) {
                const double wave = std::sin(x * 0.021 * (k + 1) + y * 0.013 * (3 - k));
                p[k] = static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>(128 + 110 * wave) + jitter, 0, 255));
            }
            p[3] = alpha ? static_cast<std::uint8_t>((x * 7 + y * 3) % 256) : 255;
        }
    }
    return image;
}

void fit(benchmark::State& state, int width, int height, bool alpha) {
    const mv::RgbaImage image = photo(width, height, alpha);
    int fitWidth = 0;
    int fitHeight = 0;
    mv::fitSize(width, height, mv::kTi92Screen, fitWidth, fitHeight);
    mv::Picture picture;
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    for (auto _ : state) {
        mv::fitIntoPicture(image, fitWidth, fitHeight, picture);
        benchmark::DoNotOptimize(picture.buffer->data());
    }
}

void BM_FitOpaque640x480(benchmark::State& state) {
    fit(state, 640, 480, false);
}
void BM_FitAlpha640x480(benchmark::State& state) {
    fit(state, 640, 480, true);
}
void BM_FitAlpha2000x1500(benchmark::State& state) {
    fit(state, 2000, 1500, true);
}
BENCHMARK(BM_FitOpaque640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitAlpha640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitAlpha2000x1500)->Unit(benchmark::kMicrosecond);

}  // namespace
