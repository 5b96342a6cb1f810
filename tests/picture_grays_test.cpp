// The picture's grays: how colours become grays on load, by every path a colour takes
// (the exact BMP reader's colour table, a library picture copied and one shrunk).
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "import/Import.h"
#include "tests/import_fixtures.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

double decoded(int coded) {
    const double v = coded / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int encoded(double light) {
    const double s = light <= 0.0031308 ? light * 12.92 : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(s * 255));
}

// What each rule should give, worked out from its formula.
int averageOf(int r, int g, int b) {
    const int mean = (r + g + b) / 3;
    return mean == 1 ? 2 : mean;
}
int luminanceOf(int r, int g, int b) {
    const int gray = encoded(0.2126 * decoded(r) + 0.7152 * decoded(g) + 0.0722 * decoded(b));
    return gray == 1 ? 2 : gray;
}

struct Rgb {
    const char* name;
    std::uint8_t r, g, b;
};
const Rgb kColours[] = {
    {"red", 255, 0, 0},      {"green", 0, 255, 0},        {"blue", 0, 0, 255},
    {"orange", 255, 128, 0}, {"gray 128", 128, 128, 128}, {"gray 1", 1, 1, 1},
};
constexpr int kColourCount = static_cast<int>(std::size(kColours));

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

std::unique_ptr<Loaded> loadBands(Path path, GrayRule rule, int bandWidth) {
    sim::SimFiles files;
    const int width = bandWidth * kColourCount;
    const int height = path == Path::pngShrunk ? 256 : 8;
    std::string name = "bands.png";
    if (path == Path::bmpPalette) {
        BmpLayout b;
        b.width = width;
        b.height = height;
        for (const Rgb& c : kColours) b.colours.push_back({c.b, c.g, c.r, 0});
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
    out->picture.buffer = std::make_unique<PictureBuffer>();
    selectDefaultLevels(out->picture, out->levels, 4);
    ImportBounds bounds;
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
            const int shownBand = p.path == Path::pngShrunk ? bandWidth / 2 : bandWidth;
            ASSERT_EQ(got->picture.width, shownBand * kColourCount);
            for (int i = 0; i < kColourCount; ++i) {
                const Rgb& c = kColours[i];
                SCOPED_TRACE(c.name);
                const int want = rule == GrayRule::luminance ? luminanceOf(c.r, c.g, c.b)
                                                             : averageOf(c.r, c.g, c.b);
                const int x = i * shownBand + shownBand / 2;
                EXPECT_EQ((*got->picture.buffer)[static_cast<std::size_t>(2 * kPictureColumns + x)],
                          want);
            }
        }
    }
}

// The figures the rules are known by: the average makes the three primaries one gray, the
// luminance three far apart, green lightest and blue darkest.
TEST(ColourToGray, ThePrimariesAreOneGrayByAverageAndThreeByLuminance) {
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
    EXPECT_EQ(grayRuleFromName("luma"), std::nullopt);
    EXPECT_EQ(grayRuleFromName(""), std::nullopt);
}

}  // namespace
}  // namespace mv::test
