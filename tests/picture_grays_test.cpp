// The picture's grays and the calculator's: how colours become grays on load, by every
// path a colour takes (the exact BMP reader's colour table, a library picture copied and
// one shrunk), and what gray each level stands for in the views and the dithering.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "convert/Convert.h"
#include "import/Import.h"
#include "preview/Preview.h"
#include "tests/import_fixtures.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// Turns an sRGB value of 0 to 255 into linear light of 0 to 1; 128 gives about 0.216. It takes a
// double because evenly spaced levels can fall between two grays, such as 42.5.
double decoded(double coded) {
    const double v = coded / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The inverse of decoded, rounded to the nearest gray: a third of full light gives 156 and two
// thirds give 213.
int encoded(double light) {
    const double s = light <= 0.0031308 ? light * 12.92 : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(s * 255));
}

// What each rule should give, worked out from its formula.
int averageOf(int r, int g, int b) {
    // Integer division drops the rest, so orange gives 383 / 3 = 127.
    const int mean = (r + g + b) / 3;
    // Gray 1 is moved to 2 because the palette keeps entry 1 for the red of the texts. The colour
    // "gray 1" in the table is there to reach this case.
    return mean == 1 ? 2 : mean;
}
int luminanceOf(int r, int g, int b) {
    // The weights apply to light, not to the coded values. They add up to 1, so a neutral gray
    // such as 128 comes back unchanged.
    const int gray = encoded(0.2126 * decoded(r) + 0.7152 * decoded(g) + 0.0722 * decoded(b));
    return gray == 1 ? 2 : gray;
}

struct Rgb {
    const char* name;
    std::uint8_t r, g, b;
};
// The order matters: band i of a test picture has colour i, and the test of the primaries reads
// the first three bands as red, green and blue.
const Rgb kColours[] = {
    {"red", 255, 0, 0},      {"green", 0, 255, 0},        {"blue", 0, 0, 255},
    {"orange", 255, 128, 0}, {"gray 128", 128, 128, 128}, {"gray 1", 1, 1, 1},
};
constexpr int kColourCount = static_cast<int>(std::size(kColours));

// The ways a colour can take on loading. The path also decides the file type and the size of the
// picture that loadBands makes.
enum class Path { bmpPalette, pngCopied, pngShrunk };
struct PathCase {
    const char* name;
    Path path;
};

// One vertical band of each colour; shrunk, each band is 2 x 40 pixels wide, so that its
// middle takes only its own colour whatever the filter reaches.
struct Loaded {
    ResultText result;
    Picture picture;
    Levels levels;
    ImportReport report;
};

// Writes the bands to a simulated file in the format the path needs and imports it under the given
// rule. The caller must check result before using the picture.
std::unique_ptr<Loaded> loadBands(Path path, GrayRule rule, int bandWidth) {
    sim::SimFiles files;
    const int width = bandWidth * kColourCount;
    // 8 rows are enough where nothing is shrunk, as the checks read rows 0 and 2.
    const int height = path == Path::pngShrunk ? 256 : 8;
    std::string name = "bands.png";
    if (path == Path::bmpPalette) {
        BmpLayout b;
        b.width = width;
        b.height = height;
        // A BMP colour table stores blue, green, red and a spare byte, so the order is turned
        // round here. Red and blue swapped would show up under luminance but not under the
        // average.
        for (const Rgb& c : kColours) b.colours.push_back({c.b, c.g, c.r, 0});
        // The colour table follows kColours, so the band's number is also the pixel's index.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) b.indices.push_back(x / bandWidth);
        name = "bands.bmp";
        files.put(name, makeBmp(b));
    } else {
        TestImage image(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Rgb& c = kColours[x / bandWidth];
                image.set(x, y, c.r, c.g, c.b);
            }
        files.put(name, writePng(image));
    }
    auto out = std::make_unique<Loaded>();
    // The buffer is allocated separately from the picture and has to exist before the import fills
    // it.
    out->picture.buffer = std::make_unique<PictureBuffer>();
    selectDefaultLevels(out->picture, out->levels, 4);
    ImportBounds bounds;
    // The rule reaches the import through the bounds; everything else in them keeps its default.
    bounds.gray = rule;
    out->result = importPicture(files, name, out->picture, out->levels, out->report, bounds);
    return out;
}

TEST(ColourToGray, EachRuleGivesItsFormulasGrayOnEveryPath) {
    const PathCase paths[] = {{"BMP colour table", Path::bmpPalette},
                              {"PNG copied", Path::pngCopied},
                              {"PNG shrunk", Path::pngShrunk}};
    for (const PathCase& p : paths) {
        for (GrayRule rule : {GrayRule::average, GrayRule::luminance}) {
            SCOPED_TRACE(std::string(p.name) + ", " + grayRuleName(rule));
            // Shrunk: 480 wide into 240, each band 80 pixels becoming 40.
            const int bandWidth = p.path == Path::pngShrunk ? 80 : 4;
            std::unique_ptr<Loaded> got = loadBands(p.path, rule, bandWidth);
            ASSERT_EQ(got->result, "OK");
            // The position read has to follow the width after loading: 80 pixel bands are 40 wide
            // once shrunk, while 4 pixel bands stay as they are.
            const int shownBand = p.path == Path::pngShrunk ? bandWidth / 2 : bandWidth;
            ASSERT_EQ(got->picture.width, shownBand * kColourCount);
            for (int i = 0; i < kColourCount; ++i) {
                const Rgb& c = kColours[i];
                SCOPED_TRACE(c.name);
                const int want = rule == GrayRule::luminance ? luminanceOf(c.r, c.g, c.b)
                                                             : averageOf(c.r, c.g, c.b);
                // Takes the middle of the band. Orange, band 3, is read at x = 14 when copied and
                // at x = 140 when shrunk, well away from pixels mixed with a neighbour's colour.
                const int x = i * shownBand + shownBand / 2;
                // Rows in the buffer are kPictureColumns apart whatever the picture's width, so
                // this reads row 2.
                EXPECT_EQ((*got->picture.buffer)[static_cast<std::size_t>(2 * kPictureColumns + x)],
                          want);
            }
        }
    }
}

// The figures the rules are known by: the average makes the three primaries one gray, the
// luminance three far apart, green lightest and blue darkest.
TEST(ColourToGray, ThePrimariesAreOneGrayByAverageAndThreeByLuminance) {
    // These fixed figures also guard the test's own formulas, which the other test uses as its
    // expected values.
    EXPECT_EQ(averageOf(255, 0, 0), 85);
    EXPECT_EQ(averageOf(0, 255, 0), 85);
    EXPECT_EQ(averageOf(0, 0, 255), 85);
    const int red = luminanceOf(255, 0, 0);
    const int green = luminanceOf(0, 255, 0);
    const int blue = luminanceOf(0, 0, 255);
    EXPECT_EQ(red, 127);
    EXPECT_EQ(green, 220);
    EXPECT_EQ(blue, 76);
    for (GrayRule rule : {GrayRule::average, GrayRule::luminance}) {
        SCOPED_TRACE(grayRuleName(rule));
        std::unique_ptr<Loaded> got = loadBands(Path::pngCopied, rule, 4);
        ASSERT_EQ(got->result, "OK");
        const PictureBuffer& b = *got->picture.buffer;
        // With bands 4 pixels wide, columns 1, 5 and 9 of the top row lie in the red, green and
        // blue bands.
        const int shown[3] = {b[1], b[5], b[9]};
        if (rule == GrayRule::average) {
            EXPECT_EQ(shown[0], 85);
            EXPECT_EQ(shown[1], 85);
            EXPECT_EQ(shown[2], 85);
        } else {
            EXPECT_EQ(shown[0], red);
            EXPECT_EQ(shown[1], green);
            EXPECT_EQ(shown[2], blue);
        }
    }
}

TEST(ColourToGray, TheRuleNamesReadBack) {
    for (GrayRule rule : {GrayRule::average, GrayRule::luminance}) {
        SCOPED_TRACE(grayRuleName(rule));
        EXPECT_EQ(grayRuleFromName(grayRuleName(rule)), rule);
    }
    // An unknown or empty name gives no rule at all, so the caller can tell it from a valid
    // choice.
    EXPECT_EQ(grayRuleFromName("luma"), std::nullopt);
    EXPECT_EQ(grayRuleFromName(""), std::nullopt);
}

// ---- The calculator's grays --------------------------------------------------------

LevelGrays measuredGrays(std::initializer_list<int> grays) {
    LevelGrays g;
    g.kind = LevelGrayKind::measured;
    const int count = static_cast<int>(grays.size());
    // One array holds the measured grays for the different level counts, and measuredGraysAt gives
    // the place where those for this count start. The grays must therefore be used with as many
    // levels as are listed here.
    std::size_t at = static_cast<std::size_t>(measuredGraysAt(count));
    for (int v : grays) g.measured[at++] = static_cast<std::uint8_t>(v);
    return g;
}

LevelGrays kindOf(LevelGrayKind kind) {
    // Sets nothing but the kind, which is enough for the even and light kinds, as their grays
    // follow from the level count.
    LevelGrays g;
    g.kind = kind;
    return g;
}

// The gray shown and the light aimed at are kept apart because they need not agree. The test of
// the views leaves light empty, as it never reads it.
struct ViewCase {
    const char* name;
    LevelGrays grays;
    int levelCount;
    std::vector<int> view;  // the gray each level shows as
    std::vector<double> light;
};

TEST(LevelGrays, EachKindGivesItsGraysAndTheirLight) {
    // For kinds whose shown gray is also the dithering's target, the light is simply that gray
    // decoded.
    auto lightOfAll = [](const std::vector<int>& grays) {
        std::vector<double> l;
        for (int g : grays) l.push_back(decoded(g));
        return l;
    };
    // With 4 even levels 255 / 3 is exactly 85, so view and light agree; with 7 the division
    // leaves a rest and they part. The light kind spaces the levels evenly in light instead, so
    // its middle grays are 156 and 213, not 85 and 170.
    const ViewCase cases[] = {
        // As the T view always showed them: k x (255 div (n - 1)), so 7 levels end at 252,
        // while the dithering took k / (n - 1) of 255.
        {"even, 4",
         kindOf(LevelGrayKind::even),
         4,
         {0, 85, 170, 255},
         lightOfAll({0, 85, 170, 255})},
        {"even, 7",
         kindOf(LevelGrayKind::even),
         7,
         {0, 42, 84, 126, 168, 210, 252},
         {0, decoded(42.5), decoded(85), decoded(127.5), decoded(170), decoded(212.5), 1}},
        {"light, 4",
         kindOf(LevelGrayKind::light),
         4,
         {0, encoded(1 / 3.0), encoded(2 / 3.0), 255},
         {0, 1 / 3.0, 2 / 3.0, 1}},
        {"light, 2", kindOf(LevelGrayKind::light), 2, {0, 255}, {0, 1}},
        {"measured, 4",
         measuredGrays({20, 110, 180, 240}),
         4,
         {20, 110, 180, 240},
         lightOfAll({20, 110, 180, 240})},
        {"measured, 7",
         measuredGrays({5, 60, 95, 130, 170, 200, 250}),
         7,
         {5, 60, 95, 130, 170, 200, 250},
         lightOfAll({5, 60, 95, 130, 170, 200, 250})},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < c.levelCount; ++k) {
            SCOPED_TRACE("level " + std::to_string(k));
            EXPECT_EQ(levelViewGray(c.grays, c.levelCount, k), c.view[static_cast<std::size_t>(k)]);
            EXPECT_NEAR(levelLight(c.grays, c.levelCount, k), c.light[static_cast<std::size_t>(k)],
                        1e-6);
        }
    }
}

// The T view's palette and the PNG view take the level's gray; gray 1, the texts' red in
// the palette, shows as black.
TEST(LevelGrays, TheViewsShowEachLevelAsItsGray) {
    // The measured case starts at gray 1 and expects 0, and its 201 is not a multiple of 4, so the
    // rounding down to palette values is tested too.
    const ViewCase cases[] = {
        {"even", kindOf(LevelGrayKind::even), 4, {0, 85, 170, 255}, {}},
        {"light",
         kindOf(LevelGrayKind::light),
         4,
         {0, encoded(1 / 3.0), encoded(2 / 3.0), 255},
         {}},
        {"measured", measuredGrays({1, 100, 201, 230}), 4, {0, 100, 201, 230}, {}},
    };
    Palette gray{};
    buildGrayPalette(gray);
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        Levels levels;
        Picture picture;
        picture.buffer = std::make_unique<PictureBuffer>();
        selectDefaultLevels(picture, levels, 4);
        Palette shown{};
        // Each entry of the display palette gets the gray of the level that grayLevelMap assigns
        // to that colour.
        buildDisplayPalette(shown, gray, levels.grayLevelMap, 4, c.grays);
        // Starts at 2 to leave out entry 1, which belongs to the texts and not to the picture.
        for (int colour = 2; colour < 256; ++colour) {
            const int level = levels.grayLevelMap[static_cast<std::size_t>(colour)];
            // Palette channels have 6 bits, so a gray is divided by 4: 255 becomes 63, 85 becomes
            // 21 and 201 becomes 50.
            const int want = c.view[static_cast<std::size_t>(level)] / 4;
            for (int channel = 0; channel < 3; ++channel)
                ASSERT_EQ(shown[static_cast<std::size_t>(colour * 3 + channel)], want)
                    << "colour " << colour;
        }
        // The PNG view has to go through the same 6-bit value and back to 8 bits, so that it shows
        // the same gray as the screen.
        for (int level = 0; level < 4; ++level)
            EXPECT_EQ(
                convert::calculatorGray(4, level, c.grays),
                dacTo8(static_cast<std::uint8_t>(c.view[static_cast<std::size_t>(level)] / 4)));
    }
}

// A flat gray, dithered: the levels and their counts follow from the level grays' light.
struct DitherCase {
    const char* name;
    LevelGrays grays;
    DitherMode mode;
    int gray;
};

TEST(LevelGrays, TheDitheringAimsAtTheLevelsGrays) {
    // The Bayer cases cover a plain share and ranges cut off at either end. The error-spreading
    // modes get a gray equal to level 1, where the result is known without following the error
    // from pixel to pixel.
    const DitherCase cases[] = {
        {"even, bayer", kindOf(LevelGrayKind::even), DitherMode::bayer, 128},
        {"light, bayer", kindOf(LevelGrayKind::light), DitherMode::bayer, 128},
        {"measured dark end, bayer", measuredGrays({100, 255}), DitherMode::bayer, 128},
        {"measured bright end, bayer", measuredGrays({0, 200}), DitherMode::bayer, 128},
        {"measured, the gray itself, floyd-steinberg", measuredGrays({0, 128}),
         DitherMode::floydSteinberg, 128},
        {"measured, the gray itself, atkinson", measuredGrays({0, 128}), DitherMode::atkinson, 128},
    };
    for (const DitherCase& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture;
        picture.buffer = std::make_unique<PictureBuffer>();
        picture.buffer->fill(static_cast<std::uint8_t>(c.gray));
        // 8 x 8 pixels cover the Bayer pattern exactly once, so each of its 64 limits is used one
        // time and the count can be compared exactly.
        picture.width = 8;
        picture.height = 8;
        picture.isEmpty = false;
        Levels levels;
        selectDefaultLevels(picture, levels, 2);
        // Set after the default levels are chosen, so the case's grays are the ones the dithering
        // works with.
        levels.grays = c.grays;
        auto image = std::make_unique<LevelImage>();
        buildLevelImage(*image, picture, levels, c.mode);
        int lit = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                lit += image->level[static_cast<std::size_t>(y * kPictureColumns + x)];
        // The share of level 1 that gives the gray's light between the two levels' lights.
        const double low = levelLight(c.grays, 2, 0);
        const double high = levelLight(c.grays, 2, 1);
        // Gray 128 has a light of about 0.216. Between lights 0 and 1 that is also the share; with
        // 200 as the bright level, whose light is about 0.578, the share rises to about 0.374.
        const double share = std::clamp((decoded(c.gray) - low) / (high - low), 0.0, 1.0);
        if (c.mode == DitherMode::bayer) {
            int want = 0;  // the Bayer indices 0-63 whose limit the share passes
            // Each limit lies in the middle of its step, at (index + 0.5) / 64. A share of 0.216
            // passes indices 0 to 13 and lights 14 pixels; a share of 0.374 lights 24.
            for (int index = 0; index < 64; ++index) want += share > (index + 0.5) / 64;
            EXPECT_EQ(lit, want) << "share " << share;
        } else {
            EXPECT_EQ(lit, 64) << "the gray is the level's own: no error to spread";
        }
        EXPECT_EQ(image->grays.kind, c.grays.kind) << "the views take the image's grays";
    }
}

// Tones beyond the darkest or lightest level's gray are shown as that level and spread no
// error: a black band over a calculator black lighter than black leaves the white below whole.
TEST(LevelGrays, TonesPastTheEndLevelsSpreadNoError) {
    for (DitherMode mode : {DitherMode::floydSteinberg, DitherMode::atkinson}) {
        SCOPED_TRACE(ditherModeName(mode));
        Picture picture;
        picture.buffer = std::make_unique<PictureBuffer>();
        // All white first, then the top 64 rows turn black, so the error of the black band would
        // travel down into the white one.
        picture.buffer->fill(255);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                (*picture.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)] = 0;
        picture.width = 64;
        picture.height = 128;
        picture.isEmpty = false;
        Levels levels;
        selectDefaultLevels(picture, levels, 2);
        // Black lies below the dark level's 90 and white above the light level's 200, so neither
        // tone can be reached. Passing that difference on would let it build up over the 64 rows
        // and put dark dots below the edge.
        levels.grays = measuredGrays({90, 200});
        auto image = std::make_unique<LevelImage>();
        buildLevelImage(*image, picture, levels, mode);
        int darkInWhite = 0;
        int lightInBlack = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 64; ++x) {
                const int level = image->level[static_cast<std::size_t>(y * kPictureColumns + x)];
                // Row 64 is the first white one. Above it a pixel at level 1 counts as wrong, from
                // there on a pixel at level 0, and neither may occur even once.
                if (y < 64)
                    lightInBlack += level;
                else
                    darkInWhite += 1 - level;
            }
        EXPECT_EQ(lightInBlack, 0);
        EXPECT_EQ(darkInWhite, 0);
    }
}

}  // namespace
}  // namespace mv::test
