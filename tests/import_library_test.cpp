// The second way in: pictures the exact BMP reader refuses by kind, and other
// formats, read through the imaging libraries. The fixtures are made here with
// ImageMagick's convert from one exact BMP, so every format holds the same pixels.
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "import/Decoded.h"
#include "import/Import.h"
#include "platform/real/files/RealFiles.h"
#include "tests/import_fixtures.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs convert with the arguments (file names relative to the folder) and gives the output's bytes.
std::vector<std::uint8_t> magick(const TempFolder& dir, const std::string& args,
                                 const std::string& output) {
    std::string command = "cd '" + dir.path() + "' && convert " + args + " '" + output + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string file = output.substr(output.find(':') + 1);
    return fileBytes(dir / file);
}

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
    selectDefaultLevels(out->picture, out->levels, 4);
    out->result = importPicture(files, name, out->picture, out->levels, out->report);
    EXPECT_EQ(files.openInputs, 0);
    return out;
}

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
        bmp.colours.push_back(
            {static_cast<std::uint8_t>(255 - v), v, static_cast<std::uint8_t>(v / 2 + i % 3), 0});
    }
    for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x) bmp.indices.push_back((x * 3 + y * 5 + x * y) % 16);
    return bmp;
}

// The same picture as a 4-bit RLE BMP: pairs of pixels as encoded runs.
std::vector<std::uint8_t> rle4Of(const BmpLayout& bmp) {
    std::vector<std::uint8_t> data;
    for (int y = bmp.height - 1; y >= 0; --y) {
        for (int x = 0; x < bmp.width; x += 2) {
            int hi = bmp.indices[static_cast<std::size_t>(y * bmp.width + x)];
            int lo = x + 1 < bmp.width
                         ? bmp.indices[static_cast<std::size_t>(y * bmp.width + x + 1)]
                         : 0;
            data.push_back(x + 1 < bmp.width ? 2 : 1);
            data.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
        data.push_back(0), data.push_back(0);
    }
    data.push_back(0), data.push_back(1);
    std::vector<std::uint8_t> file = makeBmp(bmp);
    std::uint32_t offset = 14 + 40 + 16 * 4;
    file.resize(offset);
    file.insert(file.end(), data.begin(), data.end());
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put32(file, 30, 2);  // RLE4
    put32(file, 34, static_cast<std::uint32_t>(data.size()));
    return file;
}

struct FormatCase {
    const char* name;
    const char* convertArgs;  // applied to exact.bmp; empty for the hand-made RLE4
    const char* output;
    int mostDifference;  // 0: the grays must be identical
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

const FormatCase kFormats[] = {
    {"png", "exact.bmp", "x.png", 0},
    {"rle8_bmp", "exact.bmp -type Palette -depth 8 -compress RLE", "BMP3:x8.bmp", 0},
    {"rle4_bmp", "", "", 0},
    {"bmp_24_bits", "exact.bmp -type TrueColor", "BMP3:x24.bmp", 0},
    {"bmp_32_bits_top_down", "exact.bmp -type TrueColorAlpha -alpha on", "BMP:x32.bmp", 0},
    {"tiff", "exact.bmp -compress lzw", "x.tif", 0},
    {"webp_lossless", "exact.bmp -define webp:lossless=true", "x.webp", 0},
    {"gif", "exact.bmp", "x.gif", 0},
    {"ppm", "exact.bmp -depth 8", "x.ppm", 0},
    {"png_16_bits", "exact.bmp -depth 16", "PNG48:x16.png", 0},
    {"jpeg", "exact.bmp -quality 95 -sampling-factor 1x1", "x.jpg", 24},
};

class SamePixelsAnyFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SamePixelsAnyFormat, GivesTheExactReadersGrays) {
    const FormatCase& k = GetParam();
    TempFolder dir;
    BmpLayout layout = sixteenColours();
    std::vector<std::uint8_t> exactBytes = makeBmp(layout);
    writeBytes(dir / "exact.bmp", exactBytes, 0644);
    std::unique_ptr<Loaded> exact = load(exactBytes, "exact.bmp");
    ASSERT_EQ(exact->result, "OK");
    ASSERT_FALSE(exact->report.viaLibrary);

    std::vector<std::uint8_t> other =
        *k.convertArgs ? magick(dir, k.convertArgs, k.output) : rle4Of(layout);
    std::unique_ptr<Loaded> got = load(other, "other");
    ASSERT_EQ(got->result, "OK");
    EXPECT_TRUE(got->report.viaLibrary);
    EXPECT_FALSE(got->report.scaled);
    ASSERT_EQ(got->picture.width, exact->picture.width);
    ASSERT_EQ(got->picture.height, exact->picture.height);
    int worst = 0;
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            int d = std::abs(grayAt(got->picture, x, y) - grayAt(exact->picture, x, y));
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

TEST_P(Fitting, ShrinksKeepingTheAspectNeverEnlarges) {
    const FitCase& k = GetParam();
    TempFolder dir;
    std::string size = std::to_string(k.width) + "x" + std::to_string(k.height);
    std::unique_ptr<Loaded> got =
        load(magick(dir, "-size " + size + " gradient:white-black", std::string("x.") + k.format));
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
    EXPECT_LT(grayAt(got->picture, 0, k.fitHeight - 1), 55);
    EXPECT_EQ(got->picture.levelCount, k.fitHeight > 4 ? 7 : got->picture.levelCount);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Fitting,
    ::testing::Values(FitCase{640, 480, 171, 128, "png"}, FitCase{100, 1000, 13, 128, "png"},
                      FitCase{2000, 50, 240, 6, "png"}, FitCase{640, 480, 171, 128, "jpg"},
                      FitCase{4000, 3000, 171, 128, "jpg"}, FitCase{241, 128, 240, 127, "tif"},
                      FitCase{100, 50, 100, 50, "webp"}, FitCase{240, 128, 240, 128, "gif"}),
    [](const auto& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_" +
               info.param.format;
    });

// Shrinking averages light, not the gray numbers: fine black-and-white lines become
// the gray that shows half the light (188), not the half-way number (128).
TEST(Fitting, AveragesInLinearLight) {
    TempFolder dir;
    std::unique_ptr<Loaded> got = load(magick(dir, "-size 480x256 pattern:horizontal2", "x.png"));
    ASSERT_EQ(got->result, "OK");
    ASSERT_EQ(got->picture.width, 240);
    for (int x : {10, 120, 200}) EXPECT_NEAR(grayAt(got->picture, x, 64), 188, 3) << x;
}

// A JPEG with an Exif block holding `orientation`, put straight after the start marker.
std::vector<std::uint8_t> withExifOrientation(std::vector<std::uint8_t> jpeg,
                                              std::uint8_t orientation) {
    const std::uint8_t exif[] = {
        0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0, 'I',         'I', 42, 0, 8, 0, 0, 0,
        1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, orientation, 0,   0,  0, 0, 0, 0, 0};
    jpeg.insert(jpeg.begin() + 2, std::begin(exif), std::end(exif));
    return jpeg;
}

// An upright picture, black on the left and white on the right, stored turned
// a quarter to the left with the Exif orientation that turns it back.
TEST(Orientation, ExifTurnedJpegComesOutUpright) {
    TempFolder dir;
    magick(dir, "-size 20x20 xc:black -size 20x20 xc:white +append", "up.png");
    std::unique_ptr<Loaded> got =
        load(withExifOrientation(magick(dir, "up.png -rotate -90 -strip", "turned.jpg"), 6));
    ASSERT_EQ(got->result, "OK");
    EXPECT_EQ(got->picture.width, 40);
    EXPECT_EQ(got->picture.height, 20);
    EXPECT_LT(grayAt(got->picture, 2, 10), 30);
    EXPECT_GT(grayAt(got->picture, 37, 10), 225);
}

// The shrink on load keeps twice the fitted size of the upright picture, whichever
// way the file stores it: a 2000x2800 file turned upright is 2800x2000 and fits
// to 240x171, so it may shrink to 1/4 but not to 1/8.
TEST(Orientation, ShrinkOnLoadKeepsTwiceTheUprightFit) {
    TempFolder dir;
    const std::vector<std::uint8_t> stored =
        magick(dir, "-size 2000x2800 plasma:fractal -seed 3 -strip", "tall.jpg");
    for (std::uint8_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(int{orientation});
        const bool turned = orientation >= 5;
        RgbaImage out;
        int sourceWidth = 0;
        int sourceHeight = 0;
        ASSERT_EQ(decodePicture(withExifOrientation(stored, orientation), DecodeLimits{}, out,
                                sourceWidth, sourceHeight),
                  "OK");
        EXPECT_EQ(sourceWidth, turned ? 2800 : 2000);
        EXPECT_EQ(sourceHeight, turned ? 2000 : 2800);
        int fitWidth = 0;
        int fitHeight = 0;
        fitSize(sourceWidth, sourceHeight, fitWidth, fitHeight);
        EXPECT_GE(out.width, 2 * fitWidth);
        EXPECT_GE(out.height, 2 * fitHeight);
        EXPECT_EQ(out.width, (turned ? 2800 : 2000) / (turned ? 4 : 8));
    }
}

TEST(Transparency, LaidOverWhite) {
    TempFolder dir;
    struct Case {
        const char* name;
        const char* args;
        const char* output;
    };
    const Case cases[] = {
        {"png", "-size 10x10 xc:none -size 10x10 xc:black +append", "t.png"},
        {"gif", "-size 10x10 xc:none -size 10x10 xc:black +append", "t.gif"},
        {"webp", "-size 10x10 xc:none -size 10x10 xc:black +append -define webp:lossless=true",
         "t.webp"},
        {"png_shrunk", "-size 300x300 xc:none -size 300x300 xc:black +append", "big.png"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Loaded> got = load(magick(dir, k.args, k.output));
        ASSERT_EQ(got->result, "OK");
        int w = got->picture.width;
        EXPECT_EQ(grayAt(got->picture, 1, 1), 255);
        EXPECT_EQ(grayAt(got->picture, w - 2, 1), 0);
        if (!got->report.scaled) {
            EXPECT_EQ(got->picture.levelCount, 2);  // white and black only
        }
    }
}

TEST(AnimatedGif, GivesItsFirstFrame) {
    TempFolder dir;
    std::unique_ptr<Loaded> got =
        load(magick(dir, "-delay 10 -size 16x8 xc:black xc:white xc:gray50", "anim.gif"));
    ASSERT_EQ(got->result, "OK");
    EXPECT_EQ(grayAt(got->picture, 3, 3), 0);
    EXPECT_EQ(got->picture.levelCount, 2);
}

TEST(LevelsAfterLibraryLoad, FollowTheGraysThePictureHolds) {
    TempFolder dir;
    struct Case {
        const char* args;
        int levels;
    };
    const Case cases[] = {
        {"-size 8x8 xc:gray40", 2},
        {"-size 8x8 xc:black -size 8x8 xc:white +append", 2},
        {"-size 8x8 xc:black -size 8x8 xc:white -size 8x8 xc:gray50 +append", 4},
        {"-size 8x8 xc:black -size 8x8 xc:white -size 8x8 xc:gray50 -size 8x8 xc:gray20 +append",
         4},
        {"-size 8x8 xc:black -size 8x8 xc:white -size 8x8 xc:gray50 -size 8x8 xc:gray20 -size 8x8 "
         "xc:gray80 "
         "+append",
         7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        std::unique_ptr<Loaded> got = load(magick(dir, k.args, "l.png"));
        ASSERT_EQ(got->result, "OK");
        EXPECT_EQ(got->picture.levelCount, k.levels);
        EXPECT_EQ(got->levels.activeLevels.count, k.levels);
    }
}

// ---- Broken and hostile files --------------------------------------------------

// A PNG whose header claims another size (the checksum made right again).
std::vector<std::uint8_t> withPngSize(std::vector<std::uint8_t> png, std::uint32_t w,
                                      std::uint32_t h) {
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    uLong crc = crc32(0, png.data() + 12, 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// A JPEG whose frame header claims another size.
std::vector<std::uint8_t> withJpegSize(std::vector<std::uint8_t> jpeg, unsigned w, unsigned h) {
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

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, double keep) {
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
    return bytes;
}

TEST(HostileFiles, EachGivesAClearMessageAndNoPicture) {
    TempFolder dir;
    std::vector<std::uint8_t> png = magick(dir, "-size 200x100 plasma:fractal", "p.png");
    std::vector<std::uint8_t> jpeg = magick(dir, "-size 200x100 plasma:fractal", "p.jpg");
    std::vector<std::uint8_t> progressive =
        magick(dir, "-size 200x100 plasma:fractal -interlace JPEG", "q.jpg");
    std::vector<std::uint8_t> gif = magick(dir, "-size 20x10 xc:gray", "p.gif");
    std::vector<std::uint8_t> webp = magick(dir, "-size 200x100 plasma:fractal", "p.webp");
    std::vector<std::uint8_t> tiff = magick(dir, "-size 200x100 plasma:fractal", "p.tif");
    // Header, logical screen and the trailer: a GIF without any frame.
    std::vector<std::uint8_t> noFrames = {'G', 'I', 'F', '8', '9', 'a', 10,
                                          0,   10,  0,   0,   0,   0,   0x3B};
    BmpLayout one;
    one.colours = {{0, 0, 0, 0}};
    one.indices = {0};
    std::vector<std::uint8_t> hugeBmp = makeBmp(one);
    put32(hugeBmp, 18, 30000), put32(hugeBmp, 22, 30000), put16(hugeBmp, 28, 24);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* file;
        std::string message;
    };
    const Case cases[] = {
        {"png_cut_short", cut(png, 0.5), "a.png", "PNG: "},
        {"png_bomb_claims_400_megapixels", withPngSize(png, 20000, 20000), "b.png",
         "Picture of 20000x20000 is too large to read !"},
        {"png_damaged_checksum",
         [&] {
             auto b = png;
             b[30] ^= 0xFF;
             return b;
         }(),
         "c.png", "PNG: "},
        {"jpeg_cut_short", cut(jpeg, 0.5), "a.jpg", "JPEG: file cut short"},
        {"jpeg_progressive_cut_short", cut(progressive, 0.4), "b.jpg", "JPEG: file cut short"},
        {"jpeg_bomb_claims_3_gigapixels", withJpegSize(jpeg, 60000, 60000), "c.jpg",
         "Picture of 60000x60000 is too large to read !"},
        {"jpeg_header_only", cut(jpeg, 0.01), "d.jpg", "JPEG: "},
        {"gif_without_frames", noFrames, "a.gif", "GIF without any frame !"},
        {"gif_cut_short", cut(gif, 0.6), "b.gif", "GIF: "},
        {"webp_cut_short", cut(webp, 0.5), "a.webp", "WebP: "},
        {"tiff_cut_short", cut(tiff, 0.3), "a.tif", "TIFF: "},
        {"bmp_claims_900_megapixels", hugeBmp, "a.bmp",
         "Picture of 30000x30000 is too large to read !"},
        {"ppm_cut_short",
         std::vector<std::uint8_t>{'P', '6', ' ', '9', ' ', '9', ' ', '2', '5', '5', ' ', 1, 2},
         "a.ppm", "PNM: file cut short"},
        {"not_a_picture", std::vector<std::uint8_t>(100, 'x'), "a.png", "Unknown picture format !"},
        {"not_a_picture_named_bmp", std::vector<std::uint8_t>(100, 'x'), "a.bmp", "Not a BMP !"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Loaded> got = load(k.bytes, k.file);
        EXPECT_EQ(got->result.substr(0, k.message.size()), k.message) << got->result;
        EXPECT_LE(got->result.size(), 48u) << got->result;
        EXPECT_FALSE(got->report.viaLibrary);
        for (std::uint8_t g : *got->picture.buffer) ASSERT_EQ(g, 255);
    }
}

// ---- Names as a user types them ------------------------------------------------

struct PictureNameCase {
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
    for (const std::string& f : k.files) files.put(f, std::string("x"));
    EXPECT_EQ(resolvePictureName(files, k.typed), k.resolved);
}

TEST_P(PictureNames, OnRealFiles) {
    const PictureNameCase& k = GetParam();
    TempFolder dir;
    std::filesystem::create_directories(dir / "pics");
    for (const std::string& f : k.files) std::ofstream(dir / f) << "x";
    real::RealFiles files;
    EXPECT_EQ(resolvePictureName(files, dir.path() + "/" + k.typed), dir.path() + "/" + k.resolved);
}

INSTANTIATE_TEST_SUITE_P(Names, PictureNames, ::testing::ValuesIn(kPictureNames),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Through the menu ------------------------------------------------------------

TEST(LibraryLoadThroughTheMenu, StatusAndNoteSayWhatHappened) {
    using namespace std::string_literals;
    TempFolder dir;
    SimApp s;
    s.pc.files.put("photo.jpg", magick(dir, "-size 640x480 plasma:fractal", "photo.jpg"));
    s.pc.files.put("small.png", magick(dir, "-size 100x50 gradient:", "small.png"));
    s.pc.files.put("broken.png", cut(magick(dir, "-size 100x50 plasma:", "b.png"), 0.5));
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
        s.keys().type(k.keys + "\x00\x48"s);  // Up on the first row: a turn that only redraws
        while (!s.keys().queue.empty()) mainMenuTurn(s.app, menu);
        EXPECT_TRUE(rowHolds(s.screen(), 44, 21, k.status));
        std::string note = k.note;
        note.resize(36, ' ');
        EXPECT_TRUE(rowHolds(s.screen(), 44, 22, note));
    }
}

}  // namespace
}  // namespace mv::test
