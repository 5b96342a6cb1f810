// The reader and the packer on a full-size picture: each is meant to stay far
// below a millisecond.
#include <benchmark/benchmark.h>

#include "import/Readers.h"
#include "platform/sim/SimFiles.h"

namespace {

// A 240x128 8-bit BMP with 256 colours and varied pixels, in memory.
std::vector<std::uint8_t> fullSizeBmp() {
    const int width = 240, height = 128, colours = 256;
    // The pixels start after the 14-byte file header, the 40-byte info header and 256 palette
    // entries of 4 bytes: 54 + 1024 = 1078.
    const std::uint32_t offset = 54 + colours * 4;
    // Zero filling also sets the header fields not written below, such as compression, where 0
    // means uncompressed.
    std::vector<std::uint8_t> b(offset + width * height, 0);
    // BMP numbers are little-endian, so the low byte goes first: 1078 is stored as 36 04 00 00 in
    // hex.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    b[26] = 1;
    b[28] = 8;
    put32(46, colours);
    // Palette entries are stored blue, green, red, unused. Entry 100 gets blue 100, green 155 and
    // red 300 - 256 = 44.
    for (int i = 0; i < colours; ++i) {
        b[54 + 4 * i] = static_cast<std::uint8_t>(i);
        b[55 + 4 * i] = static_cast<std::uint8_t>(255 - i);
        b[56 + 4 * i] = static_cast<std::uint8_t>(i * 3);
    }
    // BMP rows are padded to multiples of 4 bytes. 240 already is one, so the rows follow each
    // other without gaps.
    for (std::size_t i = offset; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + i / 240);
    return b;
}

void BM_ImportBmp240x128x8(benchmark::State& state) {
    mv::sim::SimFiles files;
    files.put("p.BMP", fullSizeBmp());
    mv::Picture picture;
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    mv::Levels levels;
    for (auto _ : state) {
        mv::ResultText result = mv::readBmp(files, "p.BMP", picture, levels);
        if (result != "OK") state.SkipWithError(result.c_str());
        benchmark::DoNotOptimize(picture.buffer->data());
    }
}
BENCHMARK(BM_ImportBmp240x128x8)->Unit(benchmark::kMicrosecond);

void BM_PackThreePlanes240x128(benchmark::State& state) {
    mv::Picture picture;
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    for (std::size_t i = 0; i < picture.buffer->size(); ++i)
        (*picture.buffer)[i] = static_cast<std::uint8_t>(i * 7 + i / 240);
    mv::Levels levels;
    mv::selectDefaultLevels(picture, levels, 7);
    picture.width = 240;
    picture.height = 128;
    auto image = std::make_unique<mv::LevelImage>();
    mv::buildLevelImage(*image, picture, levels, mv::DitherMode::none);
    for (auto _ : state) {
        unsigned sum = 0;
        // Columns and rows count from 1. 240 pixels at 8 to a byte give 30 columns, so one pass
        // packs 3 * 128 * 30 = 11,520 bytes.
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 1; row <= 128; ++row)
                for (int column = 1; column <= 30; ++column)
                    sum += mv::packPlaneByte(*image, column, row, plane);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PackThreePlanes240x128)->Unit(benchmark::kMicrosecond);

}  // namespace
