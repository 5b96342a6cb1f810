// The 1/8 JPEG decode of a 4000x3000 photo (a plasma at quality 90, 4:2:0 as
// convert writes it): the picture decoder's own way on 1 and on every core, beside
// libjpeg's decode at the same scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

// The JPEG headers need size_t and FILE declared before them.
#include <jpeglib.h>

#include "import/libraries/JpegDcDecode.h"

namespace {

// Times two eighth-scale decoders on the same JPEG bytes. The picture is generated by ImageMagick
// on the first call, read into memory and deleted, and the static keeps the bytes for later calls,
// so the timed loops read no file. Both loops make their output buffer anew on each pass, so
// allocation is part of both figures.
const std::vector<std::uint8_t>& photo() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::string path = "/tmp/mv-bench-eighth-4000x3000.jpg";
        std::string command =
            "convert -size 4000x3000 plasma:fractal -seed 7 -quality 90 '" + path + "'";
        // A failed command leaves an empty vector, which the static keeps for the rest of the run
        // without another try.
        if (std::system(command.c_str()) != 0) return std::vector<std::uint8_t>{};
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> read{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
        std::remove(path.c_str());
        return read;
    }();
    return bytes;
}

void BM_JpegEighth_Own(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = photo();
    mv::JpegEighthOptions options;
    options.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        mv::RgbaImage image;
        if (!mv::decodeJpegEighth(bytes, options, image)) state.SkipWithError("declined");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.counters["threads"] = static_cast<double>(options.threads);
}

void BM_JpegEighth_Libjpeg(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = photo();
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr errors;
        // The error handler has to be in place before the decompressor is created, because
        // creation can already report errors through it.
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        // The scale goes between reading the header, which resets the decoding defaults, and the
        // start, which fixes the output size: 4000x3000 becomes 500x375.
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        // The output size is final only after the start. Here it takes 500 * 375 * 4 = 750,000
        // bytes, multiplied as size_t.
        std::vector<std::uint8_t> pixels(std::size_t{cinfo.output_width} * cinfo.output_height * 4);
        while (cinfo.output_scanline < cinfo.output_height) {
            // The library advances output_scanline itself, so row 10 lands at byte 10 * 500 * 4 =
            // 20,000.
            JSAMPROW row =
                pixels.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width * 4;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
}

// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_JpegEighth_Own)->Arg(1)->Arg(kCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegEighth_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
