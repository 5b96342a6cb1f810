// JPEG files libjpeg would decode into a gray patch or a picture of garbage are
// refused with a message saying what is wrong; harmless oddities still load, with the
// pixels of the untouched file. A file may not ask for more decoding work than its
// size warrants, while every progression an encoder writes still loads.
#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "import/Import.h"
#include "platform/sim/SimFiles.h"
#include "tests/support/JpegMaker.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Loaded {
    ResultText result;
    Picture picture;
    Levels levels;
    ImportReport report;
};

std::unique_ptr<Loaded> load(const Bytes& bytes) {
    sim::SimFiles files;
    files.put("pic.jpg", bytes);
    auto out = std::make_unique<Loaded>();
    out->picture.buffer = std::make_unique<PictureBuffer>();
    selectDefaultLevels(out->picture, out->levels, 4);
    out->result = importPicture(files, "pic.jpg", out->picture, out->levels, out->report);
    return out;
}

Bytes jpegOf(const JpegRecipe& recipe) {
    Bytes file = makeJpeg(recipe, photoLike(recipe.width, recipe.height, recipe.components));
    EXPECT_FALSE(file.empty());
    return file;
}

// Where the marker `code` first starts (its FF), or the file's size.
std::size_t markerAt(const Bytes& file, std::uint8_t code, std::size_t from = 2) {
    for (std::size_t i = from; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == code) return i;
    return file.size();
}

// The first byte of entropy-coded data: after the first start-of-scan segment.
std::size_t firstScanData(const Bytes& file) {
    const std::size_t sos = markerAt(file, 0xDA);
    return sos + 2 + (file[sos + 2] << 8 | file[sos + 3]);
}

// Where each scan's entropy-coded data begins and ends (restart markers inside it).
std::vector<std::pair<std::size_t, std::size_t>> scanData(const Bytes& file) {
    std::vector<std::pair<std::size_t, std::size_t>> scans;
    for (std::size_t sos = markerAt(file, 0xDA); sos < file.size();) {
        std::size_t at = sos + 2 + (file[sos + 2] << 8 | file[sos + 3]);
        const std::size_t begin = at;
        while (at + 1 < file.size() &&
               !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] & 0xF8) != 0xD0))
            ++at;
        scans.emplace_back(begin, at);
        sos = markerAt(file, 0xDA, at);
    }
    return scans;
}

// The file's first `keep` bytes with an end-of-image marker after them, as a copy that
// stopped early and was closed by a tool would be.
Bytes cutWithEnd(Bytes file, std::size_t keep) {
    file.resize(keep);
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

Bytes inserted(Bytes file, std::size_t at, const Bytes& what) {
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), what.begin(), what.end());
    return file;
}

const JpegRecipe kBaseline420 = {.width = 320, .height = 240};
const JpegRecipe kProgressive420 = {.width = 320, .height = 240, .progressive = true};
const JpegRecipe kRestartEveryRow = {.width = 320, .height = 240, .restartRows = 1};

struct DamageCase {
    const char* name;
    Bytes bytes;
    std::string result;
};

TEST(JpegDamage, IsRefusedWithWhatItIs) {
    const Bytes baseline = jpegOf(kBaseline420);
    const Bytes progressive = jpegOf(kProgressive420);
    const Bytes restarts = jpegOf(kRestartEveryRow);
    ASSERT_EQ(load(baseline)->result, "OK");
    ASSERT_EQ(load(progressive)->result, "OK");
    ASSERT_EQ(load(restarts)->result, "OK");
    const std::size_t data = firstScanData(baseline);
    const std::size_t end = baseline.size() - 2;
    auto intoData = [&](double part) {
        return data + static_cast<std::size_t>(static_cast<double>(end - data) * part);
    };
    const auto scans = scanData(progressive);
    ASSERT_EQ(scans.size(), 10u);
    const auto largest = *std::max_element(scans.begin(), scans.end(), [](auto a, auto b) {
        return a.second - a.first < b.second - b.first;
    });
    // The third restart marker named as the sixth: the decoder has lost its place.
    Bytes renumbered = restarts;
    const std::size_t rst2 = markerAt(restarts, 0xD2, firstScanData(restarts));
    renumbered[rst2 + 1] = 0xD5;
    // A run of one-bits longer than any Huffman code, in the last bytes, where
    // libjpeg-turbo decodes on its checking path (its fast path takes a bad code for 0).
    Bytes badCode = baseline;
    for (std::size_t i = end - 300; i < end - 300 + 16; i += 2) {
        badCode[i] = 0xFF;
        badCode[i + 1] = 0x00;
    }
    const std::string cutShort = "JPEG: image data cut short";
    const std::string damaged = "JPEG: damaged image data";
    const DamageCase cases[] = {
        {"cut in the quantisation tables, end added",
         cutWithEnd(baseline, markerAt(baseline, 0xDB) + 9), "JPEG: file cut short"},
        {"cut at the first byte of image data, end added", cutWithEnd(baseline, data), cutShort},
        {"cut to 1% of its size, end added", cutWithEnd(baseline, baseline.size() / 100),
         "JPEG: file cut short"},
        {"cut at a tenth of the data, end added", cutWithEnd(baseline, intoData(0.1)), cutShort},
        {"cut half-way, end added", cutWithEnd(baseline, intoData(0.5)), cutShort},
        {"cut 16 bytes before the end, end added", cutWithEnd(baseline, end - 16), cutShort},
        {"progressive cut in its first scan, end added",
         cutWithEnd(progressive, scans.front().first + 100), cutShort},
        {"progressive cut in the middle of its largest scan, end added",
         cutWithEnd(progressive, (largest.first + largest.second) / 2), cutShort},
        {"progressive cut in its last scan, end added",
         cutWithEnd(progressive, scans.back().second - 16), cutShort},
        {"cut without an end", Bytes(baseline.begin(), baseline.begin() + intoData(0.5)),
         "JPEG: file cut short"},
        {"a code no table holds", badCode, damaged},
        {"a restart marker out of turn", renumbered, damaged},
        {"bytes no code reads before a restart marker",
         inserted(restarts, markerAt(restarts, 0xD3, firstScanData(restarts)), {1, 2, 3, 4}),
         damaged},
    };
    for (const DamageCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Loaded> got = load(k.bytes);
        EXPECT_EQ(got->result, k.result);
        EXPECT_FALSE(got->report.viaLibrary);
        EXPECT_TRUE(std::all_of(got->picture.buffer->begin(), got->picture.buffer->end(),
                                [](std::uint8_t g) { return g == 255; }));
    }
}

// The file without its JFIF segment (which would decide the colours before Adobe's does).
Bytes withoutJfif(Bytes file) {
    EXPECT_EQ(file[3], 0xE0);
    const std::size_t length = file[4] << 8 | file[5];
    file.erase(file.begin() + 2, file.begin() + 2 + 2 + static_cast<std::ptrdiff_t>(length));
    return file;
}

// An APP2 ICC chunk numbered 3 of 2: libjpeg leaves the profile out.
Bytes withBadIccChunk(const Bytes& file) {
    Bytes chunk = {0xFF, 0xE2, 0, 0};
    const char tag[] = "ICC_PROFILE";
    chunk.insert(chunk.end(), tag, tag + sizeof tag);
    chunk.insert(chunk.end(), {3, 2, 'x', 'y', 'z', 'w'});
    chunk[3] = static_cast<std::uint8_t>(chunk.size() - 2);
    return inserted(file, 2, chunk);
}

TEST(JpegDamage, HarmlessWarningsLoadTheSamePicture) {
    const Bytes baseline = jpegOf(kBaseline420);
    const Bytes restarts = jpegOf(kRestartEveryRow);
    Bytes jfifTwo = baseline;
    ASSERT_EQ(std::memcmp(&jfifTwo[6], "JFIF", 5), 0);
    jfifTwo[11] = 2;  // major version
    const Bytes adobeUnknown = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 7};
    const Bytes plain = withoutJfif(baseline);
    const struct {
        const char* name;
        Bytes untouched;
        Bytes bytes;
    } cases[] = {
        {"a JFIF version to come", baseline, jfifTwo},
        {"an unknown Adobe colour transform", plain, inserted(plain, 2, adobeUnknown)},
        {"padding between header segments", baseline,
         inserted(baseline, markerAt(baseline, 0xDB), {0, 0, 0})},
        {"vendor bytes after the image data", baseline,
         inserted(baseline, baseline.size() - 2, {'v', 'e', 'n', 'd', 'o', 'r'})},
        {"a damaged ICC chunk", baseline, withBadIccChunk(baseline)},
        {"bytes before the end of a file with restarts", restarts,
         inserted(restarts, restarts.size() - 2, {1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Loaded> want = load(k.untouched);
        ASSERT_EQ(want->result, "OK");
        std::unique_ptr<Loaded> got = load(k.bytes);
        EXPECT_EQ(got->result, "OK");
        if (got->result != "OK") continue;
        EXPECT_EQ(got->picture.width, want->picture.width);
        EXPECT_EQ(got->picture.height, want->picture.height);
        EXPECT_TRUE(bytesEqual({got->picture.buffer->begin(), got->picture.buffer->end()},
                               {want->picture.buffer->begin(), want->picture.buffer->end()}));
    }
}

// A gray file of every AC coefficient on its own, first at a tenth of its precision,
// then one bit a scan: 694 scans of little each, all of them legal.
std::vector<jpeg_scan_info> bitByBit(int components) {
    std::vector<jpeg_scan_info> script = {{components, {0, 1, 2, 3}, 0, 0, 0, 0}};
    for (int k = 1; k <= 63; ++k) {
        script.push_back({1, {0}, k, k, 0, 10});
        for (int al = 9; al >= 0; --al) script.push_back({1, {0}, k, k, al + 1, al});
    }
    for (int c = 1; c < components; ++c) script.push_back({1, {c}, 1, 63, 0, 0});
    return script;
}

// Spectral bands of a few coefficients each, as finer encoders' scripts have: 26 scans.
std::vector<jpeg_scan_info> fineBands() {
    std::vector<jpeg_scan_info> script = {{3, {0, 1, 2}, 0, 0, 0, 1}};
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k <= 63; k += 8) script.push_back({1, {c}, k, std::min(63, k + 7), 0, 0});
    script.push_back({3, {0, 1, 2}, 0, 0, 1, 0});
    return script;
}

std::vector<std::uint8_t> flat(int width, int height, int components) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * components, 240);
}

TEST(JpegWork, EveryEncodersProgressionLoads) {
    const std::vector<jpeg_scan_info> bands = fineBands();
    const struct {
        const char* name;
        JpegRecipe recipe;
        std::vector<std::uint8_t> samples;
    } cases[] = {
        {"4:2:0 photo, libjpeg's progression",
         {.width = 1600, .height = 1200, .progressive = true},
         photoLike(1600, 1200, 3)},
        {"flat 4:2:0, the least data a block",
         {.width = 1024, .height = 768, .quality = 50, .progressive = true},
         flat(1024, 768, 3)},
        {"flat gray: six scans of one component",
         {.width = 1024,
          .height = 768,
          .components = 1,
          .hSampling = 1,
          .vSampling = 1,
          .quality = 50,
          .progressive = true},
         flat(1024, 768, 1)},
        {"flat 4:4:4 in 26 bands",
         {.width = 640, .height = 480, .hSampling = 1, .vSampling = 1, .scans = bands},
         flat(640, 480, 3)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes file = makeJpeg(k.recipe, k.samples);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(load(file)->result, "OK");
    }
}

int scansIn(const Bytes& file) {
    int scans = 0;
    for (std::size_t at = markerAt(file, 0xDA); at < file.size(); at = markerAt(file, 0xDA, at + 2))
        ++scans;
    return scans;
}

TEST(JpegWork, ManyScansOfLittleAreRefusedBeforeTheyAreDecoded) {
    const std::vector<jpeg_scan_info> grayBits = bitByBit(1);
    const std::vector<jpeg_scan_info> lumaBits = bitByBit(3);
    const struct {
        const char* name;
        JpegRecipe recipe;
        std::string megapixels;
    } cases[] = {
        {"gray",
         {.width = 512,
          .height = 512,
          .components = 1,
          .hSampling = 1,
          .vSampling = 1,
          .scans = grayBits},
         "0.3"},
        {"4:2:0, the luma bit by bit", {.width = 1024, .height = 1024, .scans = lumaBits}, "1.0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes file =
            makeJpeg(k.recipe, flat(k.recipe.width, k.recipe.height, k.recipe.components));
        ASSERT_FALSE(file.empty());
        std::unique_ptr<Loaded> got = load(file);
        std::smatch said;
        ASSERT_TRUE(std::regex_match(got->result, said,
                                     std::regex("JPEG: ([0-9]+) scans of " + k.megapixels +
                                                " MP is too much for ([0-9]+) KB")))
            << got->result;
        // Well past what any encoder writes, well before the file's last scan.
        EXPECT_GT(std::stoi(said[1]), 20);
        EXPECT_LT(std::stoi(said[1]), scansIn(file) / 4);
        EXPECT_EQ(std::stoul(said[2]), file.size() / 1024);
        EXPECT_LE(got->result.size(), 48u);
        EXPECT_TRUE(std::all_of(got->picture.buffer->begin(), got->picture.buffer->end(),
                                [](std::uint8_t g) { return g == 255; }));
    }
}

}  // namespace
}  // namespace mv::test
