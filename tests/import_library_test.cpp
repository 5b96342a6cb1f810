// The second way in: pictures the exact BMP reader refuses by kind, and other
// formats, read through the imaging libraries. The fixtures are written here through
// the libraries from one exact BMP's pixels, so every format holds the same pixels.
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "import/Decoded.h"
#include "import/Import.h"
#include "platform/real/files/RealFiles.h"
#include "tests/import_fixtures.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// One import's outcome, kept together so a test can compare it with another's. Most tests here
// write bytes with a helper, pass them to load and check the message, the grays, the level count
// and the report; a few call decodePicture directly to see the pixels before they are fitted and
// turned to gray. The exact reader's result on a plain BMP is the yardstick for the other formats.
struct Loaded {
    ResultText result;
    Picture picture;
    Levels levels;
    ImportReport report;
};

std::unique_ptr<Loaded> load(const std::vector<std::uint8_t>& bytes,
                             const std::string& name = "pic.png") {
    sim::SimFiles files;
    files.put(name, bytes);
    auto out = std::make_unique<Loaded>();
    out->picture.buffer = std::make_unique<PictureBuffer>();
    // The level choice is made before the import with 4, so a later count of 2 or 7 shows that the
    // import chose anew.
    selectDefaultLevels(out->picture, out->levels, 4);
    out->result = importPicture(files, name, out->picture, out->levels, out->report);
    // Checked for good and broken files alike: an import that gives up half-way must still close
    // its input.
    EXPECT_EQ(files.openInputs, 0);
    return out;
}

// Rows lie kPictureColumns apart in the buffer whatever the picture's width, so x may go past the
// picture's right edge, as the checks for white outside it do. Nothing checks the range.
std::uint8_t grayAt(const Picture& p, int x, int y) {
    return (*p.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)];
}

// A 16-colour picture of 37 x 21 (odd sizes to reach the row padding) with
// colours whose channel sums fall at every third, so the gray rule's rounding shows.
BmpLayout sixteenColours() {
    BmpLayout bmp;
    bmp.width = 37;
    bmp.height = 21;
    bmp.bitsPerPixel = 4;
    for (int i = 0; i < 16; ++i) {
        auto v = static_cast<std::uint8_t>(i * 17);
        // The first two channels add up to 255, so the sum is 255 + v/2 + i%3. Colour 0 gives 255,
        // colour 2 gives 274 and colour 4 gives 290: remainders 0, 1 and 2 when divided by three.
        bmp.colours.push_back(
            {static_cast<std::uint8_t>(255 - v), v, static_cast<std::uint8_t>(v / 2 + i % 3), 0});
    }
    // Indices are stored top row first, and the writers below flip them where their format needs
    // it. Along a row the index steps by 3 + y, so neighbours differ except in row 13, where the
    // step is 16 and the whole row is colour 1. That row gives the 8-bit RLE writer a run of 37;
    // its other runs are one pixel long.
    for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x) bmp.indices.push_back((x * 3 + y * 5 + x * y) % 16);
    return bmp;
}

// The same picture as a 4-bit RLE BMP: pairs of pixels as encoded runs.
std::vector<std::uint8_t> rle4Of(const BmpLayout& bmp) {
    // The encoded rows are built first, since their length goes into the header at the end. BMP
    // rows run from the bottom up, hence the loop from the last row.
    std::vector<std::uint8_t> data;
    for (int y = bmp.height - 1; y >= 0; --y) {
        for (int x = 0; x < bmp.width; x += 2) {
            int hi = bmp.indices[static_cast<std::size_t>(y * bmp.width + x)];
            // An odd width leaves the last pixel without a partner. At width 37 a row is 18 runs
            // of two and one run of one, whose low half is filled with 0 and not drawn because the
            // count says 1.
            int lo = x + 1 < bmp.width
                         ? bmp.indices[static_cast<std::size_t>(y * bmp.width + x + 1)]
                         : 0;
            data.push_back(x + 1 < bmp.width ? 2 : 1);
            data.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
        // A count of 0 is an escape in BMP run-length data: 0,0 ends the row, and 0,1 after the
        // last row ends the bitmap.
        data.push_back(0), data.push_back(0);
    }
    data.push_back(0), data.push_back(1);
    // The headers and colour table are borrowed from the uncompressed file: it is cut at 14 + 40 +
    // 16 * 4 = 118 bytes, where its pixel rows begin, and the runs take their place. The data
    // offset in the header stays right only while makeBmp starts its pixels there.
    std::vector<std::uint8_t> file = makeBmp(bmp);
    std::uint32_t offset = 14 + 40 + 16 * 4;
    file.resize(offset);
    file.insert(file.end(), data.begin(), data.end());
    // Three header fields no longer match after the swap: the file size at 2, the compression at
    // 30 and the image data size at 34.
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put32(file, 30, 2);  // RLE4
    put32(file, 34, static_cast<std::uint32_t>(data.size()));
    return file;
}

// The layout's pixels as RGBA.
TestImage pixelsOf(const BmpLayout& bmp) {
    TestImage image(bmp.width, bmp.height);
    for (int y = 0; y < bmp.height; ++y) {
        for (int x = 0; x < bmp.width; ++x) {
            // Colours are looked up here, so the writers that take a TestImage get the same red,
            // green and blue the exact BMP reader finds in its colour table.
            const Colour& c = bmp.colours[static_cast<std::size_t>(
                bmp.indices[static_cast<std::size_t>(y * bmp.width + x)])];
            image.set(x, y, c.red, c.green, c.blue);
        }
    }
    return image;
}

// The same picture as an 8-bit RLE BMP: each row in runs of equal indices.
std::vector<std::uint8_t> rle8Of(const BmpLayout& bmp) {
    std::vector<std::uint8_t> data;
    for (int y = bmp.height - 1; y >= 0; --y) {
        for (int x = 0; x < bmp.width;) {
            int index = bmp.indices[static_cast<std::size_t>(y * bmp.width + x)];
            int run = 1;
            // A run's length is a single byte, so it stops at 255 and a longer stretch would go on
            // in a new run. It also stops at the row's end, because each row is closed by its own
            // end mark.
            while (x + run < bmp.width && run < 255 &&
                   bmp.indices[static_cast<std::size_t>(y * bmp.width + x + run)] == index)
                ++run;
            data.push_back(static_cast<std::uint8_t>(run));
            data.push_back(static_cast<std::uint8_t>(index));
            x += run;
        }
        data.push_back(0), data.push_back(0);
    }
    data.push_back(0), data.push_back(1);
    // The copy has makeBmp lay out a file for 8-bit indices; the pixel rows it writes are then cut
    // off after the colour table. The cut follows the number of colours, 54 + 4 * 16 = 118 bytes
    // here, so the runs come straight after the last entry.
    BmpLayout eight = bmp;
    eight.bitsPerPixel = 8;
    std::vector<std::uint8_t> file = makeBmp(eight);
    file.resize(14 + 40 + 4 * bmp.colours.size());
    file.insert(file.end(), data.begin(), data.end());
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put16(file, 28, 8);
    put32(file, 30, 1);  // RLE8
    put32(file, 34, static_cast<std::uint32_t>(data.size()));
    return file;
}

// The same picture without a colour table: 24-bit bottom-up rows, or 32-bit
// top-down rows with a 108-byte header whose bit fields give an alpha channel.
std::vector<std::uint8_t> trueColourOf(const BmpLayout& bmp, int bits) {
    const std::uint32_t header = bits == 32 ? 108 : 40;
    // BMP rows are padded to a multiple of four bytes. At 24 bits, 37 pixels take 111 bytes and
    // the stride is 112; at 32 bits they take 148 and need no padding.
    const std::size_t stride = (static_cast<std::size_t>(bmp.width) * bits + 31) / 32 * 4;
    const std::size_t offset = 14 + header;
    // The file starts as zeros, so padding bytes and header fields not set below are 0 without
    // further work.
    std::vector<std::uint8_t> file(offset + stride * static_cast<std::size_t>(bmp.height), 0);
    file[0] = 'B', file[1] = 'M';
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put32(file, 10, static_cast<std::uint32_t>(offset));
    put32(file, 14, header);
    put32(file, 18, static_cast<std::uint32_t>(bmp.width));
    // A negative height marks rows stored from the top down. It must agree with the choice of
    // fileRow below, or the picture comes out upside down.
    put32(file, 22, static_cast<std::uint32_t>(bits == 32 ? -bmp.height : bmp.height));
    put16(file, 26, 1);
    put16(file, 28, static_cast<std::uint32_t>(bits));
    if (bits == 32) {
        put32(file, 30, 3);  // bit fields
        // The masks for red, green, blue and alpha sit inside the 108-byte header, right after its
        // first 40 bytes. Read as little-endian words they match the byte order blue, green, red,
        // alpha written in the loop.
        put32(file, 54, 0x00FF0000), put32(file, 58, 0x0000FF00);
        put32(file, 62, 0x000000FF), put32(file, 66, 0xFF000000);
        put32(file, 70, 0x73524742);  // 'sRGB'
    }
    for (int y = 0; y < bmp.height; ++y) {
        const int fileRow = bits == 32 ? y : bmp.height - 1 - y;
        std::uint8_t* out = &file[offset + static_cast<std::size_t>(fileRow) * stride];
        for (int x = 0; x < bmp.width; ++x) {
            const Colour& c = bmp.colours[static_cast<std::size_t>(
                bmp.indices[static_cast<std::size_t>(y * bmp.width + x)])];
            *out++ = c.blue, *out++ = c.green, *out++ = c.red;
            // Every pixel is opaque, so laying the picture over white must leave its colours as
            // they are.
            if (bits == 32) *out++ = 255;
        }
    }
    return file;
}

// One way of writing the shared layout, with the largest gray difference from the exact reader it
// may show. Only JPEG, which is lossy, has a tolerance above 0.
struct FormatCase {
    const char* name;
    std::function<std::vector<std::uint8_t>(const BmpLayout&)> write;
    int mostDifference;  // 0: the grays must be identical
};

// GoogleTest calls this to show the parameter in a failure; without it the message would hold a
// dump of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// Each name becomes part of a test's name, so it may hold only letters, digits and underscores and
// must be unique in the table.
const FormatCase kFormats[] = {
    {"png", [](const BmpLayout& b) { return writePng(pixelsOf(b)); }, 0},
    {"rle8_bmp", rle8Of, 0},
    {"rle4_bmp", rle4Of, 0},
    {"bmp_24_bits", [](const BmpLayout& b) { return trueColourOf(b, 24); }, 0},
    {"bmp_32_bits_top_down", [](const BmpLayout& b) { return trueColourOf(b, 32); }, 0},
    {"tiff", [](const BmpLayout& b) { return writeTiff(pixelsOf(b)); }, 0},
    {"webp_lossless", [](const BmpLayout& b) { return writeWebp(pixelsOf(b)); }, 0},
    {"gif", [](const BmpLayout& b) { return writeGif({pixelsOf(b)}); }, 0},
    {"ppm", [](const BmpLayout& b) { return writePnm(pixelsOf(b)); }, 0},
    {"png_16_bits",
     [](const BmpLayout& b) {
         PngOptions o;
         // Widening 8-bit samples to 16 and reading them back must lose nothing, as this case is
         // held to identical grays.
         o.bitDepth = 16;
         return writePng(pixelsOf(b), o);
     },
     0},
    {"jpeg",
     [](const BmpLayout& b) {
         JpegOptions o;
         o.quality = 95;
         // Full-resolution chroma keeps neighbouring pixels' colours apart. In this picture they
         // differ at almost every column, and sharing chroma between them would add errors that
         // have nothing to do with the import.
         o.horizontalSampling = o.verticalSampling = 1;
         return writeJpeg(pixelsOf(b), o);
     },
     24},
};

class SamePixelsAnyFormat : public ::testing::TestWithParam<FormatCase> {};

// Loads the layout once through the exact reader and once in the format under test, then compares
// pixel by pixel. The first load must report that it did not use the libraries, otherwise the
// libraries would be compared with themselves.
TEST_P(SamePixelsAnyFormat, GivesTheExactReadersGrays) {
    const FormatCase& k = GetParam();
    BmpLayout layout = sixteenColours();
    std::vector<std::uint8_t> exactBytes = makeBmp(layout);
    std::unique_ptr<Loaded> exact = load(exactBytes, "exact.bmp");
    ASSERT_EQ(exact->result, "OK");
    ASSERT_FALSE(exact->report.viaLibrary);

    std::vector<std::uint8_t> other = k.write(layout);
    // The name has no extension, so the reader can tell the format only from the bytes.
    std::unique_ptr<Loaded> got = load(other, "other");
    ASSERT_EQ(got->result, "OK");
    EXPECT_TRUE(got->report.viaLibrary);
    // At 37 x 21 the picture fits the screen as it is, so pixels correspond one to one and can be
    // compared directly.
    EXPECT_FALSE(got->report.scaled);
    ASSERT_EQ(got->picture.width, exact->picture.width);
    ASSERT_EQ(got->picture.height, exact->picture.height);
    int worst = 0;
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            int d = std::abs(grayAt(got->picture, x, y) - grayAt(exact->picture, x, y));
            // For the exact formats the first wrong pixel ends the test, as one systematic error
            // could otherwise print up to 777 failures. With a tolerance the loop goes on to find
            // the worst pixel.
            if (k.mostDifference == 0 && d != 0) {
                ADD_FAILURE() << "gray at " << x << "," << y << ": "
                              << int(grayAt(got->picture, x, y)) << " instead of "
                              << int(grayAt(exact->picture, x, y));
                return;
            }
            worst = std::max(worst, d);
        }
    }
    EXPECT_LE(worst, k.mostDifference);
    // Outside the picture the buffer stays white.
    EXPECT_EQ(grayAt(got->picture, layout.width, 0), 255);
    // These two points are the first column to the right and the first row below, where a write
    // one pixel too far would show.
    EXPECT_EQ(grayAt(got->picture, 0, layout.height), 255);
}

INSTANTIATE_TEST_SUITE_P(Formats, SamePixelsAnyFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    int width, height, fitWidth, fitHeight;
    const char* format;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.format << " " << c.width << "x" << c.height;
}

class Fitting : public ::testing::TestWithParam<FitCase> {};

// Checks the size, the report and the note of one fit, and that the gradient's ends stay at their
// ends. The size in the note is the file's own, also for a JPEG the decoder may already have
// shrunk while loading.
TEST_P(Fitting, ShrinksKeepingTheAspectNeverEnlarges) {
    const FitCase& k = GetParam();
    std::string size = std::to_string(k.width) + "x" + std::to_string(k.height);
    const TestImage gradient = verticalGradient(k.width, k.height);
    const std::string format = k.format;
    std::unique_ptr<Loaded> got = load(format == "png"    ? writePng(gradient)
                                       : format == "jpg"  ? writeJpeg(gradient)
                                       : format == "tif"  ? writeTiff(gradient)
                                       : format == "webp" ? writeWebp(gradient)
                                                          : writeGif({gradient}));
    ASSERT_EQ(got->result, "OK");
    EXPECT_EQ(got->picture.width, k.fitWidth);
    EXPECT_EQ(got->picture.height, k.fitHeight);
    bool shrunk = k.width != k.fitWidth || k.height != k.fitHeight;
    EXPECT_EQ(got->report.scaled, shrunk);
    EXPECT_EQ(got->report.sourceWidth, k.width);
    EXPECT_EQ(got->report.sourceHeight, k.height);
    EXPECT_EQ(scaledNote(got->report), shrunk ? "Scaled from " + size : "");
    // The gradient runs from white at the top to black at the bottom.
    EXPECT_GT(grayAt(got->picture, 0, 0), 200);
    // The limits are loose because shrinking mixes rows: at 240x6 each row stands for about eight
    // of the 50 source rows, so the end rows are not pure white and black.
    EXPECT_LT(grayAt(got->picture, 0, k.fitHeight - 1), 55);
    // The lowest fitted height in the table is 6, so each of its cases expects 7 levels. A case of
    // 4 rows or fewer would compare the count with itself, since so few rows may hold too few
    // grays for 7.
    EXPECT_EQ(got->picture.levelCount, k.fitHeight > 4 ? 7 : got->picture.levelCount);
}

// The side that needs more shrinking decides, and the other is rounded. 640x480 is bound by its
// height: 640 * 128 / 480 = 170.7 gives 171. 241x128 is bound by its width: 128 * 240 / 241 =
// 127.5 gives 127. 100x50 and 240x128 already fit and stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Fitting,
    ::testing::Values(FitCase{640, 480, 171, 128, "png"}, FitCase{100, 1000, 13, 128, "png"},
                      FitCase{2000, 50, 240, 6, "png"}, FitCase{640, 480, 171, 128, "jpg"},
                      FitCase{4000, 3000, 171, 128, "jpg"}, FitCase{241, 128, 240, 127, "tif"},
                      FitCase{100, 50, 100, 50, "webp"}, FitCase{240, 128, 240, 128, "gif"}),
    [](const auto& info) {
        // The format belongs in the name because 640x480 occurs both as PNG and as JPEG, and
        // GoogleTest refuses duplicate names.
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_" +
               info.param.format;
    });

// Shrinking averages light, not the gray numbers: fine black-and-white lines become
// the gray that shows half the light (188), not the half-way number (128).
TEST(Fitting, AveragesInLinearLight) {
    // 480x256 shrinks by exactly two each way to 240x128, so dark and light lines mix evenly. Half
    // the light encodes in sRGB as 1.055 * 0.5^(1/2.4) - 0.055 = 0.735, which is 188 of 255.
    std::unique_ptr<Loaded> got = load(writePng(horizontalLines(480, 256)));
    ASSERT_EQ(got->result, "OK");
    ASSERT_EQ(got->picture.width, 240);
    for (int x : {10, 120, 200}) EXPECT_NEAR(grayAt(got->picture, x, 64), 188, 3) << x;
}

// An upright picture, black on the left and white on the right, stored turned
// a quarter to the left with the Exif orientation that turns it back.
TEST(Orientation, ExifTurnedJpegComesOutUpright) {
    const TestImage up = sideBySide({solid(20, 20, kBlack), solid(20, 20, kWhite)});
    // The upright picture is 40x20 but stored as 20x40. Ignoring the orientation would swap the
    // size checked below, and turning the wrong way would swap black and white.
    std::unique_ptr<Loaded> got = load(withExifOrientation(writeJpeg(turnedLeft(up)), 6));
    ASSERT_EQ(got->result, "OK");
    EXPECT_EQ(got->picture.width, 40);
    EXPECT_EQ(got->picture.height, 20);
    // The points lie far from the seam at column 20, and the limits leave room for JPEG losses.
    EXPECT_LT(grayAt(got->picture, 2, 10), 30);
    EXPECT_GT(grayAt(got->picture, 37, 10), 225);
}

// The shrink on load keeps twice the fitted size of the upright picture, whichever
// way the file stores it: a 2000x2800 file turned upright is 2800x2000 and fits
// to 240x171, so it may shrink to 1/4 but not to 1/8.
TEST(Orientation, ShrinkOnLoadKeepsTwiceTheUprightFit) {
    const std::vector<std::uint8_t> stored = writeJpeg(plasma(2000, 2800, 3));
    for (std::uint8_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(int{orientation});
        // Orientations 5 to 8 swap width and height; 2 to 4 only mirror or turn by a half.
        const bool turned = orientation >= 5;
        RgbaImage out;
        int sourceWidth = 0;
        int sourceHeight = 0;
        ASSERT_EQ(decodePicture(withExifOrientation(stored, orientation), DecodeLimits{}, out,
                                sourceWidth, sourceHeight),
                  "OK");
        // The source size is reported upright and before any shrink on load; fitSize below needs
        // it that way.
        EXPECT_EQ(sourceWidth, turned ? 2800 : 2000);
        EXPECT_EQ(sourceHeight, turned ? 2000 : 2800);
        int fitWidth = 0;
        int fitHeight = 0;
        fitSize(sourceWidth, sourceHeight, kTi92Screen, fitWidth, fitHeight);
        EXPECT_GE(out.width, 2 * fitWidth);
        EXPECT_GE(out.height, 2 * fitHeight);
        // Turned, 2800x2000 fits as 179x128, so 358x256 must remain: an eighth, 350x250, is too
        // small and a quarter, 700x500, is enough. Unturned, 2000x2800 fits as 91x128, and an
        // eighth, 250x350, still covers 182x256.
        EXPECT_EQ(out.width, (turned ? 2800 : 2000) / (turned ? 4 : 8));
    }
}

// A file that says nothing of its colours is sRGB whatever its depth; one that gives a
// gamma is read by it. Gray 93 stored linearly (gAMA 1.0) is a light 162 in sRGB.
TEST(PngColours, UntaggedIsSrgbAtEitherDepthAndAGammaIsHonoured) {
    using Colours = PngOptions::Colours;
    // One way to tag the same gray 93. The file gamma is 0 in the cases that carry no gAMA value.
    // With gAMA 1.0 the stored 93/255 = 0.365 is light itself, which sRGB encodes as about 0.638,
    // close to 162; with 1/2.2 the curve is near enough to sRGB's for 93 to stay.
    struct Case {
        const char* name;
        int bitDepth;
        bool gray;
        Colours colours;
        double fileGamma;
        int expected;
    };
    const Case cases[] = {
        {"8-bit untagged", 8, false, Colours::untagged, 0, 93},
        {"16-bit untagged", 16, false, Colours::untagged, 0, 93},
        {"16-bit gray untagged", 16, true, Colours::untagged, 0, 93},
        {"8-bit sRGB", 8, false, Colours::srgb, 0, 93},
        {"16-bit sRGB", 16, false, Colours::srgb, 0, 93},
        {"8-bit gAMA 1/2.2", 8, false, Colours::gamma, 1 / 2.2, 93},
        {"16-bit gAMA 1/2.2", 16, false, Colours::gamma, 1 / 2.2, 93},
        {"8-bit gAMA 1.0", 8, false, Colours::gamma, 1.0, 162},
        {"16-bit gAMA 1.0", 16, false, Colours::gamma, 1.0, 162},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngOptions options;
        options.bitDepth = c.bitDepth;
        options.gray = c.gray;
        options.colours = c.colours;
        options.fileGamma = c.fileGamma;
        RgbaImage out;
        int sourceWidth = 0;
        int sourceHeight = 0;
        ASSERT_EQ(decodePicture(writePng(solid(4, 3, {93, 93, 93}), options), DecodeLimits{}, out,
                                sourceWidth, sourceHeight),
                  "OK");
        // Four by three pixels of four bytes: the decoder neither shrinks so small a picture nor
        // leaves out the alpha, whatever the file's depth or channels.
        ASSERT_EQ(out.pixels.size(), 4u * 3 * 4);
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
            EXPECT_NEAR(out.pixels[i], c.expected, 1) << "pixel " << i / 4;
            // A gray must stay neutral through the colour conversion; green is held to red
            // exactly, not within the tolerance.
            EXPECT_EQ(out.pixels[i + 1], out.pixels[i]);
            EXPECT_EQ(out.pixels[i + 3], 255);
        }
    }
}

// Adobe's CMYK is stored inverted: through a CMYK profile the inks must be read the right
// way up, and the picture must be the profile's (here the formula's, red and blue swapped).
TEST(JpegColours, CmykGoesThroughItsProfile) {
    const TestImage picture = plasma(64, 48, 5);
    JpegOptions plain;
    plain.cmyk = true;
    JpegOptions profiled = plain;
    // Both files are written from the same picture with otherwise equal options, so the JPEG
    // losses are alike and the difference left is the profile's.
    profiled.iccProfile = swappingCmykProfile();
    RgbaImage formula;
    RgbaImage through;
    int sourceWidth = 0;
    int sourceHeight = 0;
    ASSERT_EQ(decodePicture(writeJpeg(picture, plain), DecodeLimits{}, formula, sourceWidth,
                            sourceHeight),
              "OK");
    ASSERT_EQ(decodePicture(writeJpeg(picture, profiled), DecodeLimits{}, through, sourceWidth,
                            sourceHeight),
              "OK");
    ASSERT_EQ(through.pixels.size(), formula.pixels.size());
    int worst = 0;
    // The profile swaps red and blue, so channel c is compared with channel 2 - c of the picture
    // decoded without it. Had the profile been ignored, red would meet blue and the difference
    // would be large; the allowance of 6 is for rounding.
    for (std::size_t i = 0; i < through.pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c)
            worst = std::max(worst,
                             std::abs(int{through.pixels[i + c]} - int{formula.pixels[i + 2 - c]}));
        EXPECT_EQ(through.pixels[i + 3], 255);
    }
    EXPECT_LE(worst, 6);
}

TEST(Transparency, LaidOverWhite) {
    // The clear half is black underneath. A reader that dropped the alpha would show it as 0,
    // where laying it over white gives 255.
    auto halfClear = [](int side) {
        return sideBySide({solid(side, side, kBlack, 0), solid(side, side, kBlack)});
    };
    PngOptions alpha;
    alpha.alpha = true;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"png", writePng(halfClear(10), alpha)},
        {"gif", writeGif({halfClear(10)})},
        {"webp", writeWebp(halfClear(10))},
        {"png_shrunk", writePng(halfClear(300), alpha)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Loaded> got = load(k.bytes);
        ASSERT_EQ(got->result, "OK");
        int w = got->picture.width;
        EXPECT_EQ(grayAt(got->picture, 1, 1), 255);
        EXPECT_EQ(grayAt(got->picture, w - 2, 1), 0);
        // Shrinking 600x300 to the screen may mix black and white at the seam, so the level count
        // is checked only where the pixels were kept as they are.
        if (!got->report.scaled) {
            EXPECT_EQ(got->picture.levelCount, 2);  // white and black only
        }
    }
}

// The three frames have different grays, so the gray read tells which frame was taken: 0 is the
// first, 255 the second and 128 the last.
TEST(AnimatedGif, GivesItsFirstFrame) {
    const Rgb8 gray50{128, 128, 128};
    std::unique_ptr<Loaded> got =
        load(writeGif({solid(16, 8, kBlack), solid(16, 8, kWhite), solid(16, 8, gray50)}));
    ASSERT_EQ(got->result, "OK");
    EXPECT_EQ(grayAt(got->picture, 3, 3), 0);
    EXPECT_EQ(got->picture.levelCount, 2);
}

// Builds rows of 8x8 blocks, one for each gray. Five blocks make 40x8, which is not shrunk, so the
// picture holds the listed grays and no mixtures of them.
TEST(LevelsAfterLibraryLoad, FollowTheGraysThePictureHolds) {
    auto blocks = [](std::vector<int> grays) {
        std::vector<TestImage> parts;
        for (int g : grays) {
            auto v = static_cast<std::uint8_t>(g);
            parts.push_back(solid(8, 8, {v, v, v}));
        }
        return sideBySide(parts);
    };
    struct Case {
        std::vector<int> grays;
        int levels;
    };
    // One or two grays give 2 levels, three or four give 4, and five give 7. The cases sit on both
    // sides of each step.
    const Case cases[] = {
        {{102}, 2},
        {{0, 255}, 2},
        {{0, 255, 128}, 4},
        {{0, 255, 128, 51}, 4},
        {{0, 255, 128, 51, 204}, 7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.grays));
        std::unique_ptr<Loaded> got = load(writePng(blocks(k.grays)));
        ASSERT_EQ(got->result, "OK");
        EXPECT_EQ(got->picture.levelCount, k.levels);
        // The picture and the level choice each keep a count, and the import has to change both
        // together.
        EXPECT_EQ(got->levels.activeLevels.count, k.levels);
    }
}

// ---- Broken and hostile files --------------------------------------------------

// A PNG whose header claims another size (the checksum made right again).
std::vector<std::uint8_t> withPngSize(std::vector<std::uint8_t> png, std::uint32_t w,
                                      std::uint32_t h) {
    // After the 8-byte signature and the header chunk's length and type, width starts at byte 16
    // and height at 20, highest byte first.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    // The checksum covers the chunk's type and its 13 data bytes, 17 from byte 12, and is stored
    // right after them at 29. Left stale, it would get the file refused for damage before its size
    // was looked at.
    uLong crc = crc32(0, png.data() + 12, 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// A JPEG whose frame header claims another size.
std::vector<std::uint8_t> withJpegSize(std::vector<std::uint8_t> jpeg, unsigned w, unsigned h) {
    // Looks byte by byte for the first baseline (C0) or progressive (C2) frame marker and does not
    // follow segment lengths, so it relies on no earlier segment holding such a pair. Past the
    // marker come two length bytes and one of precision, then height before width. If no marker is
    // found the file is returned unchanged.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8),
                     jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8),
                     jpeg[i + 8] = static_cast<std::uint8_t>(w);
            break;
        }
    }
    return jpeg;
}

// Keeps the given part of the file, rounded down to whole bytes, with no end marker added.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, double keep) {
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
    return bytes;
}

// Each file must be refused with a message that starts as listed, short enough for the screen's
// limit of 48 characters checked here, and must leave the whole buffer white. Where the rest of a
// message is the library's wording, only the format's prefix is compared.
TEST(HostileFiles, EachGivesAClearMessageAndNoPicture) {
    const TestImage photo = plasma(200, 100);
    std::vector<std::uint8_t> png = writePng(photo);
    std::vector<std::uint8_t> jpeg = writeJpeg(photo);
    JpegOptions interlaced;
    interlaced.progressive = true;
    std::vector<std::uint8_t> progressive = writeJpeg(photo, interlaced);
    std::vector<std::uint8_t> gif = writeGif({solid(20, 10, {190, 190, 190})});
    WebpOptions lossy;
    lossy.lossless = false;
    std::vector<std::uint8_t> webp = writeWebp(photo, lossy);
    TiffOptions plain;
    plain.compression = 1;
    std::vector<std::uint8_t> tiff = writeTiff(photo, plain);
    // Header, logical screen and the trailer: a GIF without any frame.
    std::vector<std::uint8_t> noFrames = {'G', 'I', 'F', '8', '9', 'a', 10,
                                          0,   10,  0,   0,   0,   0,   0x3B};
    BmpLayout one;
    one.colours = {{0, 0, 0, 0}};
    one.indices = {0};
    std::vector<std::uint8_t> hugeBmp = makeBmp(one);
    // A one-pixel BMP is given a new width at 18, height at 22 and depth at 28. The depth of 24
    // makes it a kind the exact reader leaves to the libraries, so the size limit is tested on
    // that path while the file stays tiny.
    put32(hugeBmp, 18, 40000), put32(hugeBmp, 22, 40000), put16(hugeBmp, 28, 24);
    std::vector<std::uint8_t> wideBmp = makeBmp(one);
    // 70000x1 is far below the limit on pixels, so only the limit on a side can refuse it.
    put32(wideBmp, 18, 70000), put32(wideBmp, 22, 1), put16(wideBmp, 28, 24);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* file;
        std::string message;
    };
    const Case cases[] = {
        {"png_cut_short", cut(png, 0.5), "a.png", "PNG: "},
        {"png_bomb_claims_1600_megapixels", withPngSize(png, 40000, 40000), "b.png",
         "Picture of 40000x40000 is over 1000 MP !"},
        {"png_damaged_checksum",
         [&] {
             auto b = png;
             // Byte 30 lies in the header chunk's checksum, bytes 29 to 32, so the size and format
             // fields stay intact and only the checksum is wrong.
             b[30] ^= 0xFF;
             return b;
         }(),
         "c.png", "PNG: "},
        {"jpeg_cut_short", cut(jpeg, 0.5), "a.jpg", "JPEG: file cut short"},
        {"jpeg_progressive_cut_short", cut(progressive, 0.4), "b.jpg", "JPEG: file cut short"},
        {"jpeg_bomb_claims_3_gigapixels", withJpegSize(jpeg, 60000, 60000), "c.jpg",
         "Picture of 60000x60000 is over 50 MP !"},
        {"jpeg_header_only", cut(jpeg, 0.01), "d.jpg", "JPEG: "},
        {"gif_without_frames", noFrames, "a.gif", "GIF without any frame !"},
        {"gif_cut_short", cut(gif, 0.6), "b.gif", "GIF: "},
        {"webp_cut_short", cut(webp, 0.5), "a.webp", "WebP: "},
        {"tiff_cut_short", cut(tiff, 0.3), "a.tif", "TIFF: "},
        {"bmp_claims_1600_megapixels", hugeBmp, "a.bmp",
         "Picture of 40000x40000 is over 1000 MP !"},
        {"bmp_with_a_side_over_the_limit", wideBmp, "w.bmp",
         "Picture of 70000x1 has a side over 65535 !"},
        {"ppm_cut_short",
         std::vector<std::uint8_t>{'P', '6', ' ', '9', ' ', '9', ' ', '2', '5', '5', ' ', 1, 2},
         "a.ppm", "PNM: file cut short"},
        {"not_a_picture", std::vector<std::uint8_t>(100, 'x'), "a.png", "Unknown picture format !"},
        {"not_a_picture_named_bmp", std::vector<std::uint8_t>(100, 'x'), "a.bmp", "Not a BMP !"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Loaded> got = load(k.bytes, k.file);
        // substr takes at most what is there, so a message shorter than expected fails the
        // comparison and does not throw.
        EXPECT_EQ(got->result.substr(0, k.message.size()), k.message) << got->result;
        EXPECT_LE(got->result.size(), 48u) << got->result;
        EXPECT_FALSE(got->report.viaLibrary);
        for (std::uint8_t g : *got->picture.buffer) ASSERT_EQ(g, 255);
    }
}

// ---- Names as a user types them ------------------------------------------------

struct PictureNameCase {
    // The files that exist, the name as typed and the name that must come back. Both suites below
    // run over the same cases, so simulated and real files have to agree.
    const char* name;
    std::vector<std::string> files;
    std::string typed;
    std::string resolved;
};

void PrintTo(const PictureNameCase& c, std::ostream* os) {
    *os << c.name;
}

const PictureNameCase kPictureNames[] = {
    {"bmp_first", {"rose.bmp", "rose.png"}, "rose", "rose.bmp"},
    {"bmp_in_any_case_before_png", {"ROSE.BMP", "rose.png"}, "rose", "ROSE.BMP"},
    {"png_when_no_bmp", {"rose.png"}, "rose", "rose.png"},
    {"jpeg_in_capitals", {"rose.JPEG"}, "rose", "rose.JPEG"},
    {"whole_name_in_any_case", {"LOGO.BMP"}, "logo", "LOGO.BMP"},
    {"exact_stem_before_any_case", {"ROSE.PNG", "rose.jpg"}, "rose", "rose.jpg"},
    {"first_in_byte_order", {"Rose.tif", "rOSE.gif"}, "rose", "Rose.tif"},
    {"typed_extension_as_it_stands", {"rose.png", "rose.png.BMP"}, "rose.png", "rose.png"},
    {"typed_bmp_extension", {"rose.bmp"}, "rose.bmp", "rose.bmp"},
    {"typed_extension_any_case", {"rose.bmp"}, "ROSE.BMP", "rose.bmp"},
    {"typed_extension_missing_file", {}, "rose.png", "rose.png"},
    {"not_a_picture_extension", {"rose.txt"}, "rose", "rose.BMP"},
    {"longer_stem_is_another_name", {"roses.png"}, "rose", "rose.BMP"},
    {"nothing_there", {}, "rose", "rose.BMP"},
    {"in_a_folder", {"pics/ROSE.Png", "rose.png"}, "pics/rose", "pics/ROSE.Png"},
};

class PictureNames : public ::testing::TestWithParam<PictureNameCase> {};

TEST_P(PictureNames, OnSimulatedFiles) {
    const PictureNameCase& k = GetParam();
    sim::SimFiles files;
    // The content is a single x, which is no picture, so the name has to be resolved from file
    // names alone.
    for (const std::string& f : k.files) files.put(f, std::string("x"));
    EXPECT_EQ(resolvePictureName(files, k.typed), k.resolved);
}

TEST_P(PictureNames, OnRealFiles) {
    const PictureNameCase& k = GetParam();
    TempFolder dir;
    // Opening an output stream does not create folders, so pics must exist before the case that
    // puts a file in it.
    std::filesystem::create_directories(dir / "pics");
    for (const std::string& f : k.files) std::ofstream(dir / f) << "x";
    real::RealFiles files;
    // The folder goes in front of both names: the part before the last slash must come back as
    // typed, and only the file's own name may change case or gain an extension.
    EXPECT_EQ(resolvePictureName(files, dir.path() + "/" + k.typed), dir.path() + "/" + k.resolved);
}

INSTANTIATE_TEST_SUITE_P(Names, PictureNames, ::testing::ValuesIn(kPictureNames),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Through the menu ------------------------------------------------------------

TEST(LibraryLoadThroughTheMenu, StatusAndNoteSayWhatHappened) {
    using namespace std::string_literals;
    // One program runs through all the steps, so each also shows what the step before left behind:
    // small must clear the note from photo, and broken must empty the memory that held a picture.
    SimApp s;
    s.pc.files.put("photo.jpg", writeJpeg(plasma(640, 480)));
    s.pc.files.put("small.png", writePng(verticalGradient(100, 50)));
    s.pc.files.put("broken.png", cut(writePng(plasma(100, 50)), 0.5));
    struct Step {
        std::string keys;
        const char* status;
        const char* note;
    };
    const Step steps[] = {
        {"\rphoto\r", " Planes: 3 - Mem: 171x128", " Scaled from 640x480"},
        {"\rsmall\r", " Planes: 3 - Mem: 100x 50", " "},
        {"\rphoto.JPG\r", " Planes: 3 - Mem: 171x128", " Scaled from 640x480"},
        {"\rbroken\r ", " Planes: 3 - Mem: Empty   ", " "},
    };
    MainMenu menu;
    for (const Step& k : steps) {
        SCOPED_TRACE(k.keys);
        // The string literal needs its s suffix: the key code begins with a zero byte, at which a
        // plain C string would end.
        s.keys().type(k.keys + "\x00\x48"s);  // Up on the first row: a turn that only redraws
        while (!s.keys().queue.empty()) mainMenuTurn(s.app, menu);
        EXPECT_TRUE(rowHolds(s.screen(), 44, 21, k.status));
        std::string note = k.note;
        // Padded to 36 columns, so that remains of a longer earlier note fail the check too.
        note.resize(36, ' ');
        EXPECT_TRUE(rowHolds(s.screen(), 44, 22, note));
    }
}

// The BMP wording is for BMP files: another picture's failure is titled as a picture's, and
// the name box appends no .BMP to a name that has a picture extension of its own.
TEST(LibraryLoadThroughTheMenu, WordsAndNameBoxFitTheKindOfPicture) {
    struct Case {
        const char* typed;
        const char* suffix;  // what follows the field while the name is typed
        const char* heading;
    };
    // Typed without an extension, broken finds the BMP before the PNG, so its failure is titled as
    // a BMP's. As .txt is not a picture extension, broken.txt keeps the .BMP suffix like a bare
    // name.
    const Case cases[] = {
        {"broken.png", "    ", "ERROR: Reading picture"},
        {"broken.PNG", "    ", "ERROR: Reading picture"},
        {"broken.bmp", "    ", "ERROR: Reading BMP-file"},
        {"broken", ".BMP", "ERROR: Reading BMP-file"},
        {"broken.txt", ".BMP", "ERROR: Reading BMP-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each name is run twice: without Enter, to see the name box while it is being typed in,
        // and with Enter, to see the error that follows.
        for (const std::string& keys : {std::string(c.typed), std::string(c.typed) + "\r"}) {
            SimApp s;
            s.pc.files.put("broken.png", cut(writePng(plasma(100, 50)), 0.5));
            s.pc.files.put("broken.bmp", std::vector<std::uint8_t>(100, 'x'));
            s.keys().type(keys);
            // The command waits for a key in both runs, for more of the name or for the error to
            // be dismissed. Running out of keys stops it there with the screen as the user would
            // see it.
            ASSERT_TRUE(runsOutOfKeys([&] { loadBmpCommand(s.app); }));
            if (keys.back() == '\r') {
                EXPECT_TRUE(screenShows(s.screen(), c.heading));
            } else {
                std::string field = c.typed;
                // The field is 15 columns wide and the suffix follows it directly, so the typed
                // name is padded before the two are joined. Four spaces as suffix prove that no
                // .BMP is shown.
                field.resize(15, ' ');
                EXPECT_TRUE(rowHolds(s.screen(), 31, 14, field + c.suffix));
            }
        }
    }
}

}  // namespace
}  // namespace mv::test
