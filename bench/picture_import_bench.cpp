// The library path on photos: decode (JPEG shrinks on load) plus the fit in
// linear light, for a 640x480 and a 4000x3000 JPEG (4:2:0, as cameras write them) and an
// 8-bit 4000x3000 PNG made by convert.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "import/Import.h"
#include "platform/sim/SimFiles.h"

namespace {

std::vector<std::uint8_t> made(const std::string& size, const std::string& name) {
    std::string path = "/tmp/mv-bench-" + size + "-" + name;
    std::string command = "convert -size " + size +
                          " plasma:fractal -depth 8 -quality 90 -sampling-factor 4:2:0 '" + path +
                          "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    return bytes;
}

void importPhoto(benchmark::State& state, const std::string& size, const std::string& name) {
    mv::sim::SimFiles files;
    files.put(name, made(size, name));
    mv::Picture picture;
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    mv::Levels levels;
    for (auto _ : state) {
        mv::ImportReport report;
        if (mv::importPicture(files, name, picture, levels, report) != "OK")
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(picture.buffer->data());
    }
}

void BM_ImportJpeg640x480(benchmark::State& state) {
    importPhoto(state, "640x480", "p.jpg");
}
void BM_ImportJpeg4000x3000(benchmark::State& state) {
    importPhoto(state, "4000x3000", "p.jpg");
}
void BM_ImportPng4000x3000(benchmark::State& state) {
    importPhoto(state, "4000x3000", "p.png");
}
BENCHMARK(BM_ImportJpeg640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportJpeg4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPng4000x3000)->Unit(benchmark::kMillisecond);

}  // namespace
