// The JPEG decode in process: photos of 4000x3000 and 640x480, 4:2:0 at quality 90
// as cameras write them (plasmas made by ImageMagick, written by libjpeg here). The
// picture decoder (its rows dropped, or fitted as the import does) beside plain
// libjpeg-turbo at the same scale, which is djpeg -scale 1/8's work, with its DCT and
// upsampling choices; and the same photo with a restart marker every MCU row, decoded in
// bands side by side on 1 to 16 threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "import/Decoded.h"
#include "import/libraries/JpegErrors.h"
#include "tests/support/JpegMaker.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes plasmaJpeg(int width, int height, unsigned restartRows = 0) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string path = "/tmp/mv-bench-jpeg-" + size + ".rgb";
    const std::string command =
        "convert -size " + size + " plasma:fractal -seed 7 -depth 8 'rgb:" + path + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    const Bytes samples{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    if (samples.size() != static_cast<std::size_t>(width) * height * 3) return {};
    mv::test::JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.restartRows = restartRows;
    return mv::test::makeJpeg(recipe, samples);
}

const Bytes& photo(int width) {
    static const Bytes large = plasmaJpeg(4000, 3000);
    static const Bytes small = plasmaJpeg(640, 480);
    return width == 4000 ? large : small;
}

// The decoder's own session over the bytes at 1/denom; RGBA as the picture decoder asks.
bool libjpegDecode(const Bytes& bytes, int denom, J_DCT_METHOD dct, bool fancy, Bytes& row) {
    jpeg_decompress_struct cinfo;
    mv::JpegErrors errors;
    cinfo.err = mv::useJpegErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denom);
    cinfo.dct_method = dct;
    cinfo.do_fancy_upsampling = fancy ? TRUE : FALSE;
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    row.resize(std::size_t{cinfo.output_width} * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Args: photo width, 1/denom, JDCT_ISLOW (0) or JDCT_IFAST (1), fancy upsampling.
void BM_JpegLibjpeg(benchmark::State& state) {
    const Bytes& bytes = photo(static_cast<int>(state.range(0)));
    const J_DCT_METHOD dct = state.range(2) == 0 ? JDCT_ISLOW : JDCT_IFAST;
    Bytes row;
    for (auto _ : state) {
        if (!libjpegDecode(bytes, static_cast<int>(state.range(1)), dct, state.range(3) != 0, row))
            state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(row.data());
    }
}

struct DroppedRows final : mv::RowSink {
    const std::uint8_t* last = nullptr;
    void begin(int, int, int, int) override {}
    void row(const std::uint8_t* rgba) override { last = rgba; }
};

// The picture decoder, at the scale it picks (1/8 for 4000x3000, none for 640x480).
void BM_JpegOurs_RowsDropped(benchmark::State& state) {
    const Bytes& bytes = photo(static_cast<int>(state.range(0)));
    mv::DecodeLimits limits;
    for (auto _ : state) {
        DroppedRows sink;
        mv::RgbaImage image;
        int width = 0;
        int height = 0;
        if (mv::decodePicture(bytes, limits, image, width, height, &sink) != "OK")
            state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(sink.last);
    }
}

void BM_JpegOurs_Fitted(benchmark::State& state) {
    const Bytes& bytes = photo(static_cast<int>(state.range(0)));
    mv::DecodeLimits limits;
    mv::Picture picture;
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    for (auto _ : state) {
        mv::PictureFit fit(picture, mv::kTi92Screen);
        mv::RgbaImage image;
        int width = 0;
        int height = 0;
        if (mv::decodePicture(bytes, limits, image, width, height, &fit) != "OK")
            state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(picture.buffer->data());
    }
}

// The restart-marker photo on this many threads (1: the one decoder), rows dropped.
void BM_JpegBands(benchmark::State& state) {
    static const Bytes bytes = plasmaJpeg(4000, 3000, 1);
    mv::DecodeLimits limits;
    limits.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DroppedRows sink;
        mv::RgbaImage image;
        int width = 0;
        int height = 0;
        if (mv::decodePicture(bytes, limits, image, width, height, &sink) != "OK")
            state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(sink.last);
    }
}

BENCHMARK(BM_JpegLibjpeg)
    ->ArgNames({"width", "denom", "ifast", "fancy"})
    ->Args({4000, 8, 0, 1})
    ->Args({4000, 8, 1, 1})
    ->Args({4000, 8, 0, 0})
    ->Args({4000, 4, 0, 1})
    ->Args({4000, 4, 1, 1})
    ->Args({4000, 4, 0, 0})
    ->Args({640, 1, 0, 1})
    ->Args({640, 1, 1, 1})
    ->Args({640, 1, 0, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegOurs_RowsDropped)->Arg(4000)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegOurs_Fitted)->Arg(4000)->Arg(640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBands)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
