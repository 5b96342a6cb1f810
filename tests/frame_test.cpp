// Framing and tone: what each choice does to the saved picture of known grays, worked
// out by hand; the preview's framing keys on a 4:3 picture through the simulated PC.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/Command.h"
#include "preview/Preview.h"
#include "shell/Shell.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// ---- The saved picture --------------------------------------------------------

struct Probe {
    // Column and row count from 0 at the top left and index the saved grays as y * width + x.
    int x;
    int y;
    int gray;
};

struct ChoiceCase {
    // Also the end of the test's name in googletest, so it may hold only letters, digits and
    // underscores, and no two cases may share one.
    const char* name;
    int width;  // of the RAW input
    int height;
    // Row by row, width x height bytes. RAW data carries no size of its own, so the test passes
    // the two numbers along in the options.
    std::vector<std::uint8_t> grays;
    PictureChoices choices;
    int savedWidth;
    int savedHeight;
    std::vector<int> saved = {};     // every gray, row by row, when given
    std::vector<Probe> probes = {};  // else these pixels
};

// googletest finds this by the argument's type and prints the case name in place of a dump of the
// struct's bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

// The values go into Tone by position. 0, 0, 100, false, false changes nothing: gamma is in
// hundredths, so 100 is 1.0.
PictureChoices withTone(int brightness, int contrast, int gammaHundredths, bool autoLevels,
                        bool invert) {
    PictureChoices c;
    c.tone = Tone{brightness, contrast, gammaHundredths, autoLevels, invert};
    return c;
}

// Leaves the tone at its defaults, and the zoom step too, which only the preview's keys move. A
// crop counts in pixels of the picture after its turns.
PictureChoices withFraming(bool fill, std::optional<CropRect> crop, int quarterTurns, bool mirror) {
    PictureChoices c;
    c.framing.fill = fill;
    c.framing.crop = crop;
    c.framing.quarterTurns = quarterTurns;
    c.framing.mirror = mirror;
    return c;
}

// Gray 1 is never loaded (nor made): the RAW reader makes it 2.
const std::vector<std::uint8_t> kRow = {0, 2, 50, 100, 128, 200, 254, 255};
// Two rows of three, 10 20 30 above 40 50 60. No gray comes twice, so each turn or mirror gives an
// order of its own.
const std::vector<std::uint8_t> kSixGrays = {10, 20, 30, 40, 50, 60};

// 400 pixels: two at 0, one at 10, 395 at 125, one at 240, two at 255. 0.5 % is two
// pixels, so the ends are 10 and 240 and 125 is stretched to (125 - 10) x 255 / 230 = 127.5.
std::vector<std::uint8_t> clippedSquare() {
    std::vector<std::uint8_t> g(400, 125);
    g[0] = g[1] = 0;
    g[2] = 10;
    g[3] = 240;
    g[4] = g[5] = 255;
    return g;
}

// The gray 8-bit BMP's pixels as written: rows bottom up, each padded to 4 bytes.
std::vector<int> bmpGrays(const std::vector<std::uint8_t>& bmp, int& width, int& height) {
    // Puts four bytes together, lowest first, as BMP headers store their numbers. The shifts make
    // it independent of the byte order of the machine that runs the test.
    auto word = [&](std::size_t at) {
        return static_cast<int>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24);
    };
    const int offset = word(10);
    width = word(18);
    height = word(22);
    // Rounds the row up to a multiple of 4: a width of 3 takes 4 bytes and a width of 240 stays
    // 240. Without it, the rows of the 3x2 cases would be read askew.
    const int stride = (width + 3) / 4 * 4;
    std::vector<int> grays;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The last stored row is the top one. With 2 rows of stride 4, y 0 reads from offset +
            // 4 and y 1 from offset, so the result runs from the top down.
            const std::size_t at = static_cast<std::size_t>(offset + (height - 1 - y) * stride + x);
            // The byte is a place in the palette, not a gray. The palette starts after 54 header
            // bytes with 4 bytes an entry, so the lookup works for any order of its entries.
            const std::uint8_t index = bmp[at];
            grays.push_back(bmp[static_cast<std::size_t>(54 + 4 * index)]);  // the palette's blue
        }
    return grays;
}

class SavedPicture : public ::testing::TestWithParam<ChoiceCase> {};

// Runs a whole conversion in memory, RAW in and BMP out, and reads the BMP back with bmpGrays
// rather than with the program's own reader. A case thus covers the import, the choice and the
// writer together.
TEST_P(SavedPicture, ChangesAsTheChoiceSays) {
    const ChoiceCase& c = GetParam();
    sim::SimFiles files;
    files.put("pic.raw", c.grays);
    convert::ConvertOptions o;
    o.inputs = {"pic.raw"};
    o.raw = convert::RawSize{c.width, c.height};
    o.kind = convert::OutputKind::bmp;
    o.output = "out.bmp";
    o.choices = c.choices;
    // Must stop the test on failure, since the lines below read the header of a file that would
    // not be there.
    ASSERT_EQ(convert::convertInput(files, o, "pic.raw", {}, nullptr), "OK");
    int width = 0;
    int height = 0;
    const std::vector<int> saved = bmpGrays(files.bytes("out.bmp"), width, height);
    // The sizes have to agree before a probe is looked up: with another width, y * width + x would
    // point at a different pixel or past the end.
    ASSERT_EQ(width, c.savedWidth);
    ASSERT_EQ(height, c.savedHeight);
    if (!c.saved.empty()) {
        EXPECT_EQ(saved, c.saved);
    }
    for (const Probe& p : c.probes) {
        SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y);
        EXPECT_EQ(saved[static_cast<std::size_t>(p.y * width + p.x)], p.gray);
    }
}

// Turns, mirror and tone keep a small picture's size, so 3x2 is saved as 3x2 or 2x3, while a crop
// or fill enlarges its region until it meets 240 or 128. A 2x2 crop stops at 128x128, a 2x1 crop
// at 240x120. For the fill of 6x2, 2 rows at 240:128 want 3.75 columns, taken as 4, and (6 - 4) /
// 2 puts them at x 1; on 240x120 each source pixel then covers 60x60.
INSTANTIATE_TEST_SUITE_P(
    Choices, SavedPicture,
    ::testing::Values(
        ChoiceCase{"BrightnessUp30ClipsAt255",
                   8,
                   1,
                   kRow,
                   withTone(30, 0, 100, false, false),
                   8,
                   1,
                   {30, 32, 80, 130, 158, 230, 255, 255}},
        ChoiceCase{"BrightnessDown60ClipsAt0",
                   8,
                   1,
                   kRow,
                   withTone(-60, 0, 100, false, false),
                   8,
                   1,
                   {0, 0, 0, 40, 68, 140, 194, 195}},
        // 128 + (g - 128) x 1.5, halves away from zero: 2 gives 128 - 189 -> 0, 50 gives 11.
        ChoiceCase{"ContrastUp50",
                   8,
                   1,
                   kRow,
                   withTone(0, 50, 100, false, false),
                   8,
                   1,
                   {0, 0, 11, 86, 128, 236, 255, 255}},
        // 128 + (g - 128) x 0.5: 2 gives 128 - 63 = 65, 255 gives 128 + 63.5 -> 192.
        ChoiceCase{"ContrastDown50",
                   8,
                   1,
                   kRow,
                   withTone(0, -50, 100, false, false),
                   8,
                   1,
                   {64, 65, 89, 114, 128, 164, 191, 192}},
        ChoiceCase{"ContrastDown100IsFlatMidGray",
                   8,
                   1,
                   kRow,
                   withTone(0, -100, 100, false, false),
                   8,
                   1,
                   {128, 128, 128, 128, 128, 128, 128, 128}},
        // 255 x sqrt(g / 255): 2 gives 22.58, 254 gives 254.4995.
        ChoiceCase{"Gamma2Brightens",
                   8,
                   1,
                   kRow,
                   withTone(0, 0, 200, false, false),
                   8,
                   1,
                   {0, 23, 113, 160, 181, 226, 254, 255}},
        // g x g / 255.
        ChoiceCase{"GammaHalfDarkens",
                   8,
                   1,
                   kRow,
                   withTone(0, 0, 50, false, false),
                   8,
                   1,
                   {0, 0, 10, 39, 64, 157, 253, 255}},
        // 254 would give 1, which is made 2.
        ChoiceCase{"Invert",
                   8,
                   1,
                   kRow,
                   withTone(0, 0, 100, false, true),
                   8,
                   1,
                   {255, 253, 205, 155, 127, 55, 2, 0}},
        // 100 + 20 = 120, 128 + (-8) x 2 = 112, inverted 143; 50 gives 70, 12, 243.
        ChoiceCase{"BrightnessThenContrastThenInvert",
                   8,
                   1,
                   kRow,
                   withTone(20, 100, 100, false, true),
                   8,
                   1,
                   {255, 255, 243, 143, 87, 0, 0, 0}},
        // Ends 50 and 200 with no pixel to clip in 8: (g - 50) x 255 / 150, rounded.
        ChoiceCase{"AutoLevelsStretchesTheEnds",
                   8,
                   1,
                   {50, 60, 100, 128, 150, 200, 200, 50},
                   withTone(0, 0, 100, true, false),
                   8,
                   1,
                   {0, 17, 85, 133, 170, 255, 255, 0}},
        ChoiceCase{"AutoLevelsClipsHalfAPercent",
                   20,
                   20,
                   clippedSquare(),
                   withTone(0, 0, 100, true, false),
                   20,
                   20,
                   {},
                   {{0, 0, 0}, {2, 0, 0}, {6, 0, 128}, {3, 0, 255}, {5, 0, 255}, {19, 19, 128}}},
        // 10 20 30 / 40 50 60 turned clockwise: 40 10 / 50 20 / 60 30.
        ChoiceCase{"TurnedQuarter",
                   3,
                   2,
                   kSixGrays,
                   withFraming(false, std::nullopt, 1, false),
                   2,
                   3,
                   {40, 10, 50, 20, 60, 30}},
        ChoiceCase{"TurnedHalf",
                   3,
                   2,
                   kSixGrays,
                   withFraming(false, std::nullopt, 2, false),
                   3,
                   2,
                   {60, 50, 40, 30, 20, 10}},
        ChoiceCase{"TurnedThreeQuarters",
                   3,
                   2,
                   kSixGrays,
                   withFraming(false, std::nullopt, 3, false),
                   2,
                   3,
                   {30, 60, 20, 50, 10, 40}},
        ChoiceCase{"Mirrored",
                   3,
                   2,
                   kSixGrays,
                   withFraming(false, std::nullopt, 0, true),
                   3,
                   2,
                   {30, 20, 10, 60, 50, 40}},
        // The mirror comes after the turn: 40 10 / 50 20 / 60 30 mirrored.
        ChoiceCase{"TurnedThenMirrored",
                   3,
                   2,
                   kSixGrays,
                   withFraming(false, std::nullopt, 1, true),
                   2,
                   3,
                   {10, 40, 20, 50, 30, 60}},
        // 20 30 / 50 60 covers 128x128, each pixel 64x64.
        ChoiceCase{
            "CropEnlargedToTheScreen",
            3,
            2,
            kSixGrays,
            withFraming(false, CropRect{1, 0, 2, 2}, 0, false),
            128,
            128,
            {},
            {{0, 0, 20}, {63, 63, 20}, {64, 0, 30}, {127, 63, 30}, {0, 64, 50}, {127, 127, 60}}},
        // 6x2 cut to the screen's shape: 4x2 from x 1 (the grays 20-50 above 80-110), 240x120.
        ChoiceCase{
            "FillCutsTheSidesAndCovers",
            6,
            2,
            {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
            withFraming(true, std::nullopt, 0, false),
            240,
            120,
            {},
            {{0, 0, 20}, {59, 59, 20}, {60, 0, 30}, {239, 0, 50}, {0, 60, 80}, {239, 119, 110}}},
        // The crop is in the turned picture's pixels: 2x3 turned, its bottom row 60 30.
        ChoiceCase{"CropOfTheTurnedPicture",
                   3,
                   2,
                   kSixGrays,
                   withFraming(false, CropRect{0, 2, 2, 1}, 1, false),
                   240,
                   120,
                   {},
                   {{0, 0, 60}, {119, 119, 60}, {120, 0, 30}, {239, 119, 30}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A 240x128 RAW of columns 10, 250, 10, ... turned is 68x128 of rows that alternate
// 1.9 times faster than the picture's: shrunk through the fit they mix, where dropping
// rows would keep only 10 and 250.
TEST(SavedPicture, AnExactPictureTurnedSmallerIsFilteredNotSampled) {
    // Neighbouring columns differ by 240, so a pixel made from one source pixel is 10 or 250, and
    // anything between shows that several were mixed.
    std::vector<std::uint8_t> columns;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 240; ++x) columns.push_back(x % 2 ? 250 : 10);
    sim::SimFiles files;
    files.put("pic.raw", columns);
    convert::ConvertOptions o;
    o.inputs = {"pic.raw"};
    o.raw = convert::RawSize{240, 128};
    o.kind = convert::OutputKind::bmp;
    o.output = "out.bmp";
    o.choices = withFraming(false, std::nullopt, 1, false);
    ASSERT_EQ(convert::convertInput(files, o, "pic.raw", {}, nullptr), "OK");
    int width = 0;
    int height = 0;
    const std::vector<int> saved = bmpGrays(files.bytes("out.bmp"), width, height);
    // Turned, the picture is 128 wide and 240 high. Bringing 240 down to 128 takes the width to
    // 128 x 128 / 240 = 68.3, so 68.
    ASSERT_EQ(width, 68);
    ASSERT_EQ(height, 128);
    // The limits leave 10 grays of room around 10 and 250, so a slight rounding does not count as
    // mixing.
    const auto mixed =
        std::count_if(saved.begin(), saved.end(), [](int g) { return g > 20 && g < 240; });
    // More than half of the 68 x 128 = 8704 pixels, that is above 4352, must be mixed; a few
    // blended rows would not do.
    EXPECT_GT(mixed, static_cast<long>(saved.size() / 2));
}

TEST(SavedPicture, ACropPastTheEdgeFailsTheInput) {
    sim::SimFiles files;
    files.put("pic.raw", kSixGrays);
    convert::ConvertOptions o;
    o.inputs = {"pic.raw"};
    o.raw = convert::RawSize{3, 2};
    o.kind = convert::OutputKind::bmp;
    o.output = "out.bmp";
    // Rows 0 to 2 are asked for and the picture has two, so the input fails with the crop and the
    // picture's size in the message.
    o.choices = withFraming(false, CropRect{1, 0, 2, 3}, 0, false);
    EXPECT_EQ(convert::convertInput(files, o, "pic.raw", {}, nullptr),
              "Crop 1,0,2,3 is not inside the picture of 3x2 !");
    // A refused crop must not leave an output file behind.
    EXPECT_FALSE(files.has("out.bmp"));
    // Turned, the same rectangle is inside the 2x3 picture... but one column too far.
    o.choices = withFraming(false, CropRect{1, 0, 2, 3}, 1, false);
    // After the turn the picture is 2 wide and 3 high. The 3 rows now fit, but x 1 plus width 2
    // ends at 3, past the width of 2.
    EXPECT_NE(convert::convertInput(files, o, "pic.raw", {}, nullptr), "OK");
    // Covers the 2x3 picture exactly: a crop may end right on the edge.
    o.choices = withFraming(false, CropRect{0, 0, 2, 3}, 1, false);
    EXPECT_EQ(convert::convertInput(files, o, "pic.raw", {}, nullptr), "OK");
}

// ---- The options --------------------------------------------------------------

struct OptionCase {
    // Added after a valid command line with an input and an output, so a usage error can come only
    // from these.
    std::vector<std::string> args;
    // A value means that parsing must succeed with exactly these choices; nullopt means that it
    // must end in a usage error.
    std::optional<PictureChoices> choices;  // what they put in force, or
    const char* error;                      // a part of the usage error
};

TEST(FramingOptions, GiveTheChoicesOrAUsageError) {
    PictureChoices all = withFraming(true, CropRect{0, 126, 427, 227}, 3, true);
    // What the long command line in the first case must give: 1.25 becomes 125 hundredths, and 270
    // degrees becomes three quarter turns in the framing above.
    all.tone = Tone{-20, 15, 125, true, true};
    PictureChoices gamma = withTone(0, 0, 50, false, false);
    // The refused numbers lie just outside their ranges: 256 against 255, -101 against -100, and
    // 0.09 and 10.01 against 0.1 and 10. A turn of 0 is accepted and equals no choice at all,
    // while 360 is refused though it would show the same picture.
    const std::vector<OptionCase> cases = {
        {{"--fill", "--crop", "0,126,427,227", "--rotate", "270", "--mirror", "--brightness", "-20",
          "--contrast", "+15", "--gamma", "1.25", "--auto-levels", "--invert"},
         all,
         ""},
        {{"--gamma", ".5"}, gamma, ""},
        {{"--rotate", "0"}, PictureChoices{}, ""},
        {{"--crop", "1,2,3"}, std::nullopt, "--crop wants X,Y,WIDTH,HEIGHT"},
        {{"--crop", "1,2,0,4"}, std::nullopt, "--crop wants"},
        {{"--crop", "-1,2,3,4"}, std::nullopt, ""},
        {{"--rotate", "45"}, std::nullopt, "--rotate is 90, 180 or 270"},
        {{"--rotate", "360"}, std::nullopt, "--rotate is 90, 180 or 270"},
        {{"--brightness", "256"}, std::nullopt, "--brightness is a whole number from -255"},
        {{"--contrast", "-101"}, std::nullopt, "--contrast is a whole number from -100"},
        {{"--contrast", "5%"}, std::nullopt, "--contrast is"},
        {{"--gamma", "0.09"}, std::nullopt, "--gamma is 0.1 to 10"},
        {{"--gamma", "10.01"}, std::nullopt, "--gamma is 0.1 to 10"},
        {{"--gamma", "1.234"}, std::nullopt, "at most two decimals"},
        {{"--gamma", "."}, std::nullopt, "--gamma is"},
    };
    for (const OptionCase& c : cases) {
        std::vector<std::string> args = {"morvane-convert", "a.jpg", "-o", "a.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // The pointers lead into the strings of args, so args must stay unchanged until parsing is
        // done.
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        convert::ParsedCommand parsed =
            convert::parseCommandLine(static_cast<int>(argv.size()), argv.data(), 1);
        if (c.choices) {
            EXPECT_FALSE(parsed.finished) << parsed.text;
            // Compares the whole set of choices, so an option that also disturbed another value
            // would show up here.
            EXPECT_EQ(parsed.options.choices, *c.choices);
        } else {
            EXPECT_EQ(parsed.exitCode, convert::kExitUsage);
            EXPECT_NE(parsed.text.find(c.error), std::string::npos) << parsed.text;
        }
    }
    // A BIN file is shown as it is.
    std::vector<const char*> decode = {"morvane-convert", "--decode", "a.bin", "-o",
                                       "a.png",           "--invert"};
    convert::ParsedCommand parsed =
        convert::parseCommandLine(static_cast<int>(decode.size()), decode.data(), 1);
    EXPECT_EQ(parsed.exitCode, convert::kExitUsage);
    EXPECT_NE(parsed.text.find("no framing or tone"), std::string::npos) << parsed.text;
}

// ---- The bounded copy -----------------------------------------------------------

struct CopyCase {
    const char* name;
    std::string file;
    // Made in the test, not when the table is: the whole test binary starts with the tables.
    std::vector<std::uint8_t> (*make)(int width, int height);
    int sourceWidth;
    int sourceHeight;
    int width;  // of the copy
    int height;
    // What the copy's own grays flag must be. It is false in each case, for the gray PNGs too,
    // whose copy still takes 4 bytes a pixel.
    bool grays;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::uint8_t> jpegOf(int width, int height) {
    return writeJpeg(verticalGradient(width, height));
}

// Writes the gradient as a gray PNG, where jpegOf leaves the writer at its defaults.
std::vector<std::uint8_t> pngOf(int width, int height) {
    PngOptions gray;
    gray.gray = true;
    return writePng(verticalGradient(width, height), gray);
}

class SourceCopySize : public ::testing::TestWithParam<CopyCase> {};

// Four screens are 960x512. 4032x3024 at 1/4 is 1008x756 and still covers that; 1/8 would be
// 504x378. 2000x1500 is halved, since a third would leave 666x500, under 512 rows. 640x480 and
// 200x100 are below four screens already and stay whole. 6000x800 has 4.8 million pixels, over the
// bound, so it is halved to 3000x400 although that has fewer than 512 rows.
TEST_P(SourceCopySize, KeepsFourScreensEachWayWithinTheBound) {
    const CopyCase& c = GetParam();
    sim::SimFiles files;
    files.put(c.file, c.make(c.sourceWidth, c.sourceHeight));
    Picture picture;
    picture.buffer = std::make_unique<PictureBuffer>();
    Levels levels;
    ImportReport report;
    SourceCopy copy;
    ImportBounds bounds;
    // Asks the import to fill the copy besides the picture. The import writes through this
    // pointer, so copy has to live until it returns.
    bounds.keep = &copy;
    ASSERT_EQ(importPicture(files, c.file, picture, levels, report, bounds), "OK");
    EXPECT_EQ(copy.width, c.width);
    EXPECT_EQ(copy.height, c.height);
    EXPECT_EQ(copy.grays, c.grays);
    // Multiplied in 64 bits, so a copy far too large fails the check instead of overflowing into a
    // small number.
    EXPECT_LE(std::int64_t{copy.width} * copy.height, kMostCopyPixels);
    EXPECT_EQ(copy.pixels.size(), static_cast<std::size_t>(copy.width) * copy.height * 4);
    // The copy records the size the load fitted the picture to, and it has to agree with the
    // picture itself.
    EXPECT_EQ(copy.fittedWidth, picture.width);
    EXPECT_EQ(copy.fittedHeight, picture.height);
}

// JPEG: libjpeg's 1/4, the least shrink that leaves 960x512 (its fit takes 1/8); PNG: whole
// blocks while 4 screens remain; a long one shrunk further to stay under 4 megapixels.
INSTANTIATE_TEST_SUITE_P(
    Copies, SourceCopySize,
    ::testing::Values(CopyCase{"PhotoJpegQuarter", "a.jpg", jpegOf, 4032, 3024, 1008, 756, false},
                      CopyCase{"SmallJpegWhole", "a.jpg", jpegOf, 640, 480, 640, 480, false},
                      CopyCase{"PngHalved", "a.png", pngOf, 2000, 1500, 1000, 750, false},
                      CopyCase{"LongPngUnderTheBound", "a.png", pngOf, 6000, 800, 3000, 400, false},
                      CopyCase{"SmallPngWhole", "a.png", pngOf, 200, 100, 200, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A framing that shows the whole picture fits the copy again: the load's own grays, by
// the load's gray rule (colours whose channels differ, so that the rules part).
TEST(SourceCopyRefit, FollowsTheLoadsGrayRule) {
    struct Case {
        int width, height;
        GrayRule rule;
    };
    // 240x128 is exactly the screen, so no pixels are merged. 480x256 has to be halved each way,
    // which also brings the shrinking into the comparison.
    const Case cases[] = {{240, 128, GrayRule::luminance},
                          {240, 128, GrayRule::average},
                          {480, 256, GrayRule::luminance},
                          {480, 256, GrayRule::average}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.rule == GrayRule::luminance ? " luminance" : " average"));
        TestImage image(c.width, c.height);
        // The casts wrap at 256, so the channels run at different speeds and seldom agree. At the
        // top left they are 0, 255 and 0: the average is 85, while the usual luminance weights
        // give about 150, so a re-fit by the wrong rule cannot pass.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                image.set(x, y, static_cast<std::uint8_t>(x * 5 + y),
                          static_cast<std::uint8_t>(255 - x), static_cast<std::uint8_t>(y * 3));
        sim::SimFiles files;
        files.put("c.png", writePng(image));
        Picture loaded;
        loaded.buffer = std::make_unique<PictureBuffer>();
        Levels levels;
        ImportReport report;
        SourceCopy copy;
        ImportBounds bounds;
        bounds.keep = &copy;
        // The rule is given to the import alone. frameIntoPicture gets only the copy, the framing
        // and the target, so it has to find the rule in the copy.
        bounds.gray = c.rule;
        ASSERT_EQ(importPicture(files, "c.png", loaded, levels, report, bounds), "OK");
        Framing whole;
        // A crop of the full size selects every pixel, so a difference in the result can come only
        // from the fit or the gray rule.
        whole.crop = CropRect{0, 0, c.width, c.height};
        Picture refit;
        refit.buffer = std::make_unique<PictureBuffer>();
        frameIntoPicture(copy, whole, refit);
        EXPECT_EQ(refit.width, loaded.width);
        EXPECT_EQ(refit.height, loaded.height);
        EXPECT_TRUE(*refit.buffer == *loaded.buffer) << "the re-fit made other grays";
    }
}

// ---- The preview's framing keys -------------------------------------------------

// A 640x480 gray PNG loaded by the menu: fitted to 240x180 -> 171x128.
struct FramingDesk {
    SimApp s;
    // The buffer right after the load, before any framing or tone: what neutral choices must give
    // back and what the tone is worked out from.
    std::vector<std::uint8_t> loaded;
    FramingDesk() {
        TestImage image(640, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                // Grays from 30 to 229, clear of the ends where clipping would hide a change. The
                // slopes along x and y differ, so a turn, mirror or shift alters the picture.
                const auto g = static_cast<std::uint8_t>((x / 4 + y / 3) % 200 + 30);
                image.set(x, y, g, g, g);
            }
        PngOptions gray;
        gray.gray = true;
        s.pc.files.put("pic.png", writePng(image, gray));
        s.keys().type("pic\r");
        // False means that the command came back without asking for a further key. EXPECT is used
        // because googletest's ASSERT macros return from the function and cannot stand in a
        // constructor.
        EXPECT_FALSE(runsOutOfKeys([this] { loadBmpCommand(s.app); }));
        // Has to come after the load command; before it the buffer does not hold the picture yet.
        loaded = grays();
    }
    // The whole buffer, not just the picture's rectangle, so a remnant of a larger framing beside
    // a smaller picture would be noticed.
    std::vector<std::uint8_t> grays() const {
        return std::vector<std::uint8_t>(s.app.picture.buffer->begin(),
                                         s.app.picture.buffer->end());
    }
    // Adds the Esc that leaves the preview. The choices stay in the app, so a second run goes on
    // from where the first ended.
    void run(const std::string& keys) {
        s.keys().type(keys + "\x1b");
        EXPECT_FALSE(runsOutOfKeys([this] { showPreview(s.app); }));
    }
    std::string choicesRow() const {
        std::string text;
        for (int column = 1; column <= 39; ++column) {
            const TextCell& cell = textCellAt(s.pc.video.textCells(), column, kChoicesRow);
            // A cell that was not written counts as a space, which keeps the words at their true
            // columns.
            text += cell.written ? static_cast<char>(cell.character) : ' ';
        }
        // Cuts the spaces at the end. On a blank row find_last_not_of gives npos, and adding 1
        // wraps it to 0, so the text is empty.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

// An extended key is two characters, a 0 and then its scan code as a letter: H up, P down, K left,
// M right, I PgUp, Q PgDn. The 0 is built with a count because a literal "\0" would convert to an
// empty string.
std::string keysOf(char scan, int count) {
    std::string keys;
    for (int i = 0; i < count; ++i) keys += std::string(1, '\0') + scan;
    return keys;
}

struct KeyCase {
    const char* name;
    std::string keys;
    // Compared as a whole, with the crop in pixels of the 640x480 source, or turned source, rather
    // than of the screen.
    Framing framing;  // what is in force after them
    int width;        // the picture's size then
    int height;
    const char* row;  // the text row of the choices
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// Like withFraming, but gives the bare framing and sets the zoom step as well: 0 is the whole
// region, 1 is 1.5x and 6 is 8x, the last one.
Framing framingOf(bool fill, std::optional<CropRect> crop, int quarterTurns, bool mirror,
                  int zoomStep) {
    Framing f;
    f.fill = fill;
    f.crop = crop;
    f.quarterTurns = quarterTurns;
    f.mirror = mirror;
    f.zoomStep = zoomStep;
    return f;
}

class PreviewFramingKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PreviewFramingKeys, FrameThePictureAsTheySay) {
    const KeyCase& c = GetParam();
    FramingDesk d;
    d.run(c.keys);
    EXPECT_EQ(d.s.app.choices.framing, c.framing);
    EXPECT_EQ(d.s.app.picture.width, c.width);
    EXPECT_EQ(d.s.app.picture.height, c.height);
    EXPECT_EQ(d.choicesRow(), c.row);
    // Going there and back must not wear the picture down: each framing is made anew from the
    // source copy, so a neutral one gives the same bytes and not merely similar ones.
    if (c.framing.isNeutral()) {
        EXPECT_EQ(d.grays(), d.loaded) << "a neutral framing gives back the load's own grays";
    } else {
        EXPECT_NE(d.grays(), d.loaded);
    }
}

// The fill of 640x480 is 640x341 at y 69; a step is a twentieth of the region (17 rows).
INSTANTIATE_TEST_SUITE_P(
    Keys, PreviewFramingKeys,
    ::testing::Values(
        KeyCase{"Fill", "F", framingOf(true, std::nullopt, 0, false, 0), 240, 128, "fill"},
        KeyCase{"FillAndFitAgain", "Ff", framingOf(false, std::nullopt, 0, false, 0), 171, 128, ""},
        KeyCase{"FillPannedUpThreeSteps", "F" + keysOf('H', 3),
                framingOf(true, CropRect{0, 18, 640, 341}, 0, false, 0), 240, 128, "fill"},
        KeyCase{"FillPannedDownToTheEdge", "F" + keysOf('P', 8),
                framingOf(true, CropRect{0, 139, 640, 341}, 0, false, 0), 240, 128, "fill"},
        KeyCase{"FillPannedSidewaysStaysWhole", "F" + keysOf('K', 3) + keysOf('M', 3),
                framingOf(true, std::nullopt, 0, false, 0), 240, 128, "fill"},
        KeyCase{"PanWithoutFillOrZoomDoesNothing", keysOf('K', 3) + keysOf('H', 3),
                framingOf(false, std::nullopt, 0, false, 0), 171, 128, ""},
        // Each step centred on the last, halves dropped: 427x320 at 106,80, 320x240 at 159,120,
        // 213x160 at 212,160, 160x120 at 238,180, 107x80 at 264,200, then 80x60 at 277,210.
        KeyCase{"ZoomStopsAt8x", "ZZZZZZZZ",
                framingOf(false, CropRect{277, 210, 80, 60}, 0, false, 6), 171, 128, "fit 8x"},
        KeyCase{"ZoomInAndOutIsTheWholePicture", "ZzXx",
                framingOf(false, std::nullopt, 0, false, 0), 171, 128, ""},
        // 1.5x of the fill: 427x227 at 106,126, then the left edge; PgUp is Z.
        KeyCase{"FillZoomedToTheLeftEdge", "F" + keysOf('I', 1) + keysOf('K', 8),
                framingOf(true, CropRect{0, 126, 427, 227}, 0, false, 1), 240, 128, "fill 1.5x"},
        KeyCase{"PageDownZoomsOut", "F" + keysOf('I', 2) + keysOf('Q', 2),
                framingOf(true, std::nullopt, 0, false, 0), 240, 128, "fill"},
        KeyCase{"Turned", "R", framingOf(false, std::nullopt, 1, false, 0), 96, 128, "turn 90"},
        KeyCase{"TurnedFourTimes", "RRRR", framingOf(false, std::nullopt, 0, false, 0), 171, 128,
                ""},
        KeyCase{"TurnedFilled", "RF", framingOf(true, std::nullopt, 1, false, 0), 240, 128,
                "fill  turn 90"},
        KeyCase{"Mirrored", "M", framingOf(false, std::nullopt, 0, true, 0), 171, 128, "mirror"},
        // The crop moves with the mirror: 427 wide at 0 is at 640 - 427 = 213 mirrored.
        KeyCase{"MirroredKeepsTheRegionSeen", "FZ" + keysOf('K', 8) + "M",
                framingOf(true, CropRect{213, 126, 427, 227}, 0, true, 1), 240, 128,
                "fill 1.5x  mirror"},
        KeyCase{"BackspacePutsAllBack", "FZRM\b", framingOf(false, std::nullopt, 0, false, 0), 171,
                128, ""},
        KeyCase{"ZeroPutsAllBack", "FZRMAI0", framingOf(false, std::nullopt, 0, false, 0), 171, 128,
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The tone keys: B, C, G pick the value + and - move, A and I toggle, all on the
// framed grays, while a digit picks a threshold again.
TEST(PreviewToneKeys, MoveThePickedValueAndLeaveTheThresholdsAlone) {
    FramingDesk d;
    // A copy, not a reference, since the run below moves a threshold in the live table.
    const LevelTable before = d.s.app.levels.activeLevels;
    d.run("B+++C--G++++AI1+");
    const Tone& t = d.s.app.choices.tone;
    EXPECT_EQ(t.brightness, 15);
    EXPECT_EQ(t.contrast, -10);
    EXPECT_EQ(t.gammaHundredths, 140);
    EXPECT_TRUE(t.autoLevels);
    EXPECT_TRUE(t.invert);
    EXPECT_EQ(d.s.app.levels.activeLevels.thresholds[0], before.thresholds[0] + 1)
        << "1 picks the threshold again";
    EXPECT_EQ(d.s.app.levels.activeLevels.thresholds[1], before.thresholds[1]);
    EXPECT_EQ(d.choicesRow(), "auto  B+15  C-10  G1.4  invert");
    // The picture holds the tone of the load's grays.
    Picture expected;
    expected.buffer = std::make_unique<PictureBuffer>();
    // Starts from the load's grays and applies the final tone once. The preview must come to the
    // same, so its key presses may not pile up: three steps of 5, each clipped and rounded on the
    // last, could give other grays.
    std::copy(d.loaded.begin(), d.loaded.end(), expected.buffer->begin());
    expected.width = 171;
    expected.height = 128;
    applyTone(t, expected);
    EXPECT_EQ(d.grays(),
              std::vector<std::uint8_t>(expected.buffer->begin(), expected.buffer->end()));
}

TEST(PreviewToneKeys, ValuesStopAtTheirEnds) {
    FramingDesk d;
    // Each run of keys goes well past its end: 60 steps of 5 make 300 against 255, 30 make 150
    // against 100, and 20 steps of 0.1 down from 1.0 would fall below 0.
    d.run("B" + std::string(60, '+') + "C" + std::string(30, '-') + "G" + std::string(20, '-'));
    EXPECT_EQ(d.s.app.choices.tone.brightness, 255);
    EXPECT_EQ(d.s.app.choices.tone.contrast, -100);
    EXPECT_EQ(d.s.app.choices.tone.gammaHundredths, 10);
    // Every value shown, the picked one in the highlight colour.
    EXPECT_EQ(d.choicesRow(), "B+255  C-100  G0.1");
    // "B+255" and "C-100" take five columns each with two spaces after them, so G starts at column
    // 15. It was picked last and has the highlight; B at column 1 does not.
    EXPECT_EQ(textCellAt(d.s.pc.video.textCells(), 15, kChoicesRow).colour, kHighlightColour);
    EXPECT_EQ(textCellAt(d.s.pc.video.textCells(), 1, kChoicesRow).colour, kTextColour);
}

TEST(PreviewToneKeys, TheHighlightFollowsThePickedValue) {
    FramingDesk d;
    // The last B only picks and changes nothing, so the highlight has to move without a change of
    // value.
    d.run("B++C++B");
    // Held by reference, so the checks after the second run see the row as drawn then.
    const TextCells& cells = d.s.pc.video.textCells();
    EXPECT_EQ(d.choicesRow(), "B+10  C+10");
    EXPECT_EQ(textCellAt(cells, 1, kChoicesRow).colour, kHighlightColour);
    // "B+10" and two spaces fill columns 1 to 6, which puts C at column 7.
    EXPECT_EQ(textCellAt(cells, 7, kChoicesRow).colour, kTextColour);
    d.run("C");
    EXPECT_EQ(textCellAt(cells, 1, kChoicesRow).colour, kTextColour);
    EXPECT_EQ(textCellAt(cells, 7, kChoicesRow).colour, kHighlightColour);
}

TEST(PreviewToneKeys, TheChoicesStayUntilTheNextLoad) {
    FramingDesk d;
    d.run("FI");
    const std::vector<std::uint8_t> framed = d.grays();
    // Only the Esc that run adds: the preview opens and closes with no key that changes anything.
    d.run("");
    EXPECT_EQ(d.grays(), framed) << "a second preview keeps them";
    EXPECT_EQ(d.choicesRow(), "fill  invert");
    // The same file again, so that its grays can be compared with those of the first load once the
    // choices are back to neutral.
    d.s.keys().type("pic\r");
    EXPECT_FALSE(runsOutOfKeys([&] { loadBmpCommand(d.s.app); }));
    EXPECT_TRUE(d.s.app.choices.isNeutral());
    EXPECT_EQ(d.grays(), d.loaded);
}

// The histogram (H) with framing and tone in force: the words of row 25 and the threshold
// numbers under the picture both stay, and the bars are those of the picture as now made.
TEST(PreviewFramingWithHistogram, BothTextRowsStayAndTheBarsFollowThePicture) {
    struct Case {
        const char* keys;
        const char* words;  // row 25
    };
    // H comes before F in one case and after it in the next: the histogram and the framing may be
    // switched on in either order. In the last case a threshold moves while the histogram is up,
    // so the numbers must follow it.
    const Case cases[] = {
        {"HF", "fill"},
        {"FH", "fill"},
        {"HI", "invert"},
        {"HB++", "B+10"},
        {"HFZI", "fill 1.5x  invert"},
        {"HI1+", "invert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        FramingDesk d;
        d.run(c.keys);
        const sim::SimVideo& video = d.s.pc.video;
        EXPECT_EQ(d.choicesRow(), c.words);
        // Looked up after the run, so a threshold moved by the keys is already in the expected
        // numbers.
        const LevelTable& table = d.s.app.levels.activeLevels;
        std::string numbers = "Thresholds";
        // There is one threshold fewer than there are levels, as the last level has no upper limit
        // to show; hence k + 1 < count.
        for (int k = 0; k + 1 < table.count; ++k) {
            numbers += ' ';
            numbers += std::to_string(table.thresholds[static_cast<std::size_t>(k)]);
        }
        std::string shown;
        for (int column = 2; column < 2 + static_cast<int>(numbers.size()); ++column)
            shown += static_cast<char>(textCellAt(video.textCells(), column, 17).character);
        EXPECT_EQ(shown, numbers);
        // One histogram row stands for two grays, 256 on 128 rows: 100 and 101 both fall in row
        // 50, and 255 in row 127.
        std::array<int, kPictureRows> counts{};
        const Picture& p = d.s.app.picture;
        // Counts inside the picture only. A fitted picture is narrower than the buffer, and the
        // rest must not add to the bars.
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                ++counts[(*p.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)] / 2];
        for (int row = 0; row < kPictureRows; ++row) {
            bool mark = false;
            for (int k = 0; k + 1 < table.count; ++k)
                mark = mark || table.thresholds[static_cast<std::size_t>(k)] / 2 == row;
            // A row with a threshold mark is passed over: its pixel tells of the mark, not of the
            // bar.
            if (mark) continue;
            // Column 244 lies to the right of the 240 picture columns. It must be lit for any
            // count above 0, so even a single pixel has to give a visible bar, and a row without
            // pixels must stay dark.
            EXPECT_EQ(video.pixel(244, row) == kTextColour,
                      counts[static_cast<std::size_t>(row)] > 0)
                << "row " << row;
        }
    }
}

}  // namespace
}  // namespace mv::test
