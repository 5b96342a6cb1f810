// A JPEG with restart markers decoded in bands side by side gives the bytes of one
// libjpeg decoder at 1/8, on every sampling and size; a file it cannot cut, or a damaged
// band, is left to the one decoder, and through the import either way gives the same picture
// or the same message.
#include <gtest/gtest.h>

#include <csetjmp>
#include <string>
#include <utility>
#include <vector>

#include "import/Import.h"
#include "import/libraries/JpegBands.h"
#include "platform/sim/SimFiles.h"
#include "tests/support/JpegMaker.h"

namespace mv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A decoder with its header read and set as the picture decoder sets it (1/8, RGBA).
struct Header {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors;
    bool ready = false;
    explicit Header(const Bytes& file) {
        cinfo.err = useJpegErrors(errors);
        jpeg_create_decompress(&cinfo);
        if (setjmp(errors.jump)) return;
        jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.out_color_space = JCS_EXT_RGBA;
        ready = true;
    }
    ~Header() { jpeg_destroy_decompress(&cinfo); }
};

// The one decoder's rows at 1/8: what the bands must give byte for byte.
Bytes oneDecoder(const Bytes& file) {
    Header header(file);
    Bytes rows;  // made before the jump's target, so that a jump back frees it
    if (!header.ready || setjmp(header.errors.jump)) return {};
    jpeg_decompress_struct& cinfo = header.cinfo;
    jpeg_start_decompress(&cinfo);
    const std::size_t rowBytes = std::size_t{cinfo.output_width} * cinfo.output_components;
    rows.resize(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows.data() + std::size_t{cinfo.output_scanline} * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return rows;
}

bool banded(const Bytes& file, int bands, int threads, Bytes& rows) {
    Header header(file);
    if (!header.ready || setjmp(header.errors.jump)) return false;
    return decodeJpegBands(file, header.cinfo, bands, threads, rows);
}

struct BandCase {
    const char* what;
    JpegRecipe recipe;
};

TEST(JpegBands, GiveTheOneDecodersRowsOnEverySamplingAndSize) {
    auto recipe = [](int width, int height, int components, int h, int v, unsigned restartRows) {
        JpegRecipe r;
        r.width = width;
        r.height = height;
        r.components = components;
        r.hSampling = h;
        r.vSampling = v;
        r.restartRows = restartRows;
        return r;
    };
    const BandCase cases[] = {
        {"4:2:0, a marker every row", recipe(640, 480, 3, 2, 2, 1)},
        {"4:2:0, odd size, every 2 rows", recipe(643, 481, 3, 2, 2, 2)},
        {"4:2:0, every 5 rows, a short last interval", recipe(500, 333, 3, 2, 2, 5)},
        {"4:2:2", recipe(601, 400, 3, 2, 1, 1)},
        {"4:4:4, every 3 rows", recipe(400, 300, 3, 1, 1, 3)},
        {"gray", recipe(333, 257, 1, 1, 1, 1)},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file =
            makeJpeg(c.recipe, photoLike(c.recipe.width, c.recipe.height, c.recipe.components));
        ASSERT_FALSE(file.empty());
        const Bytes expected = oneDecoder(file);
        ASSERT_FALSE(expected.empty());
        for (auto [bands, threads] : {std::pair{2, 2}, {3, 1}, {7, 3}, {64, 4}}) {
            SCOPED_TRACE(std::to_string(bands) + " bands on " + std::to_string(threads));
            Bytes rows;
            ASSERT_TRUE(banded(file, bands, threads, rows));
            EXPECT_TRUE(rows == expected);
        }
    }
}

// The first two restart markers' numbers swapped.
Bytes markersOutOfTurn(Bytes file) {
    int seen = 0;
    for (std::size_t i = 0; i + 1 < file.size() && seen < 2; ++i) {
        if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) {
            file[i + 1] = static_cast<std::uint8_t>(seen == 0 ? 0xD1 : 0xD0);
            ++seen;
        }
    }
    return file;
}

// One-bits written over coded data in the middle of the scan, a run no code can be.
Bytes scribbledMiddle(Bytes file) {
    for (std::size_t i = file.size() / 2; i < file.size() / 2 + 16; i += 2) {
        file[i] = 0xFF;
        file[i + 1] = 0x00;
    }
    return file;
}

// Restart markers in their turn after the last interval, before the end: more intervals
// than the header has rows for.
Bytes extraMarkers(Bytes file, int extra) {
    int markers = 0;
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) ++markers;
    file.resize(file.size() - 2);  // the end marker
    for (int k = 0; k < extra; ++k) {
        file.push_back(0xFF);
        file.push_back(static_cast<std::uint8_t>(0xD0 + (markers + k) % 8));
    }
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

// Two bytes more at the end of every restart interval, before its marker.
Bytes bytesBeforeEachMarker(const Bytes& file) {
    Bytes out;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (i + 1 < file.size() && file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7)
            out.insert(out.end(), {0x00, 0x00});
        out.push_back(file[i]);
    }
    return out;
}

Bytes cut(Bytes file, std::size_t keep) {
    file.resize(keep);
    return file;
}

TEST(JpegBands, LeaveToTheOneDecoderWhatTheyCannotCutOrDecode) {
    JpegRecipe plain;
    plain.width = 640;
    plain.height = 480;
    JpegRecipe restarts = plain;
    restarts.restartRows = 1;
    JpegRecipe progressive = restarts;
    progressive.progressive = true;
    JpegRecipe acrossRows = restarts;  // 4:4:0: the chroma is upsampled from row to row
    acrossRows.hSampling = 1;
    acrossRows.vSampling = 2;
    const Bytes pixels = photoLike(640, 480, 3);
    const Bytes withRestarts = makeJpeg(restarts, pixels);
    struct RefusedCase {
        const char* what;
        Bytes file;
        int bands;
    };
    const RefusedCase cases[] = {
        {"no restart markers", makeJpeg(plain, pixels), 4},
        {"progressive", makeJpeg(progressive, pixels), 4},
        {"4:4:0", makeJpeg(acrossRows, pixels), 4},
        {"one band asked", withRestarts, 1},
        {"restart markers out of turn", markersOutOfTurn(withRestarts), 4},
        {"damaged data in a middle band", scribbledMiddle(withRestarts), 4},
        {"cut short", cut(withRestarts, withRestarts.size() * 3 / 4), 4},
        {"more intervals than rows", extraMarkers(withRestarts, 1000), 4},
        // One interval a band: every one of those bytes is at a band's end.
        {"bytes left before every restart marker", bytesBeforeEachMarker(withRestarts), 64},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rows;
        EXPECT_FALSE(banded(c.file, c.bands, 4, rows));
        EXPECT_TRUE(rows.empty());
    }
}

// One byte of coded data changed, at one place after another: where the bands give a
// picture, the one decoder gives the same one, never a refusal. (An interval that ends
// early leaves bytes that libjpeg reports only at the next marker it looks for.)
TEST(JpegBands, NeverGiveAPictureWhereTheOneDecoderFindsDamage) {
    JpegRecipe recipe;
    recipe.width = 411;
    recipe.height = 287;
    recipe.hSampling = 1;
    recipe.vSampling = 1;
    recipe.restartRows = 1;
    const Bytes file = makeJpeg(recipe, photoLike(recipe.width, recipe.height, 3));
    ASSERT_FALSE(file.empty());
    int bandedFiles = 0;
    for (std::size_t at = 700; at + 2 < file.size(); at += 41) {
        if (file[at] == 0xFF || file[at - 1] == 0xFF) continue;
        Bytes damaged = file;
        damaged[at] = 0xD0;
        for (int bands : {3, 36}) {
            Bytes rows;
            if (!banded(damaged, bands, 2, rows)) continue;
            ++bandedFiles;
            SCOPED_TRACE("byte " + std::to_string(at) + ", " + std::to_string(bands) + " bands");
            EXPECT_TRUE(oneDecoder(damaged) == rows);
        }
    }
    EXPECT_GT(bandedFiles, 0) << "no damaged file was banded: the test shows nothing";
}

// Through the import, decoded on one thread or in bands: the same picture, or the same
// refusal when a band is damaged.
TEST(JpegBands, TheImportGivesThePictureOrTheMessageOfTheOneDecoder) {
    JpegRecipe recipe;
    recipe.width = 2400;
    recipe.height = 1800;
    recipe.quality = 98;
    recipe.restartRows = 1;
    const Bytes file = makeJpeg(recipe, photoLike(recipe.width, recipe.height, 3));
    ASSERT_GT(file.size(), 600u * 1024) << "too small a file for the bands";
    const Bytes files[] = {file, scribbledMiddle(file), cut(file, file.size() / 2)};
    for (const Bytes& bytes : files) {
        SCOPED_TRACE(&bytes - files);
        sim::SimFiles sim;
        sim.put("pic.jpg", bytes);
        ResultText results[2];
        PictureBuffer buffers[2];
        for (int threads : {1, 4}) {
            Picture picture;
            picture.buffer = std::make_unique<PictureBuffer>();
            Levels levels;
            ImportReport report;
            ImportBounds bounds;
            bounds.decodeThreads = threads;
            const int k = threads == 1 ? 0 : 1;
            results[k] = importPicture(sim, "pic.jpg", picture, levels, report, bounds);
            buffers[k] = *picture.buffer;
        }
        EXPECT_EQ(results[1], results[0]);
        EXPECT_TRUE(buffers[1] == buffers[0]);
    }
}

}  // namespace
}  // namespace mv::test
