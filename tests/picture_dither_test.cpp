// The level image: none is the gray map, the dither modes reproduce a gray's
// light on average, the thresholds still set the tones, and the BIN file, the
// preview's calculator view and the link carry the same levels.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/SimCalculator.h"
#include "preview/Preview.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// Linear light from 0 to 1 of an sRGB gray: a straight line near black, a power curve above it.
// Gray 128 gives about 0.216 and not 0.5, so averages have to be taken in light and not in gray
// values.
double lightOfGray(double gray) {
    const double v = gray / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double lightOfLevel(int level, int levelCount) {
    // Levels are spaced evenly in gray, not in light: level 1 of 4 is gray 85, whose light is
    // about 0.091. levelCount must be at least 2, or the divisor is zero.
    return lightOfGray(255.0 * level / (levelCount - 1));
}

// A picture of `width` x `height` pixels of gray(x, y), the fill 255 elsewhere.
struct Desk {
    Picture picture;
    Levels levels;
    std::unique_ptr<LevelImage> image = std::make_unique<LevelImage>();
    Desk(int levelCount, int width, int height, const std::function<int(int, int)>& gray) {
        picture.buffer = std::make_unique<PictureBuffer>();
        picture.buffer->fill(255);
        // Rows lie kPictureColumns apart whatever the width, so a narrow picture leaves the fill
        // to its right.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                (*picture.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)] =
                    static_cast<std::uint8_t>(gray(x, y));
        picture.width = static_cast<std::uint8_t>(width);
        picture.height = static_cast<std::uint8_t>(height);
        picture.isEmpty = false;
        // Also sets picture.levelCount, which meanLight() needs to turn a level into light.
        selectDefaultLevels(picture, levels, levelCount);
    }
    // A call overwrites the one image, so a result must be copied or measured before the next
    // build.
    const LevelImage& build(DitherMode mode) {
        buildLevelImage(*image, picture, levels, mode);
        return *image;
    }
    int level(int x, int y) const {
        return image->level[static_cast<std::size_t>(y * kPictureColumns + x)];
    }
    // The mean light of the levels inside the picture.
    double meanLight() const {
        // Sums light rather than level numbers, since light is what dithering is meant to
        // preserve. A picture without pixels would divide zero by zero.
        double sum = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                sum += lightOfLevel(level(x, y), picture.levelCount);
        return sum / (picture.width * picture.height);
    }
};

int noise(int x, int y) {
    // Repeatable noise: the unsigned product wraps around and its top byte is the gray. (0, 0)
    // gives 0 and (1, 0) gives 54.
    unsigned v = static_cast<unsigned>(x * 7919 + y * 104729) * 2654435761u;
    return static_cast<int>(v >> 24);
}

constexpr DitherMode kModes[] = {DitherMode::none, DitherMode::floydSteinberg, DitherMode::atkinson,
                                 DitherMode::bayer};

TEST(DitherMode, NamesAndTheirOrder) {
    const char* names[] = {"none", "floyd-steinberg", "atkinson", "bayer"};
    DitherMode mode = DitherMode::none;
    for (int i = 0; i < kDitherModeCount; ++i) {
        EXPECT_STREQ(ditherModeName(mode), names[i]);
        EXPECT_EQ(ditherModeFromName(names[i]), mode);
        mode = nextDitherMode(mode);
    }
    EXPECT_EQ(mode, DitherMode::none) << "D comes back to none after the last";
    EXPECT_EQ(ditherModeFromName("Bayer"), std::nullopt);
    EXPECT_EQ(ditherModeFromName("fs"), std::nullopt);
}

TEST(LevelImage, NoneIsTheGrayMapEverywhereAndEveryModeKeepsItOutsideThePicture) {
    for (int levelCount : {2, 4, 7}) {
        Desk d(levelCount, 100, 50, noise);
        // Moves thresholds off their defaults, so that the comparison is with the map in force and
        // not the default one. With 2 levels both calls work on threshold 0.
        raiseThreshold(d.levels, 0);
        lowerThreshold(d.levels, levelCount - 2);
        for (DitherMode mode : kModes) {
            SCOPED_TRACE(std::to_string(levelCount) + " levels, " + ditherModeName(mode));
            d.build(mode);
            EXPECT_EQ(d.image->width, 100);
            EXPECT_EQ(d.image->height, 50);
            EXPECT_EQ(d.image->levelCount, levelCount);
            int differing = 0;
            for (int y = 0; y < kPictureRows; ++y) {
                for (int x = 0; x < kPictureColumns; ++x) {
                    const std::uint8_t gray =
                        (*d.picture.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)];
                    // Outside the 100 x 50 pixels the fill goes straight through the map in the
                    // dither modes too, so no diffused error may show beyond the edge.
                    const bool inside = x < 100 && y < 50;
                    if (mode == DitherMode::none || !inside) {
                        ASSERT_EQ(d.level(x, y), d.levels.grayLevelMap[gray]) << x << "," << y;
                    } else {
                        differing += d.level(x, y) != d.levels.grayLevelMap[gray];
                    }
                }
            }
            if (mode != DitherMode::none) {
                EXPECT_GT(differing, 100) << "the mode dithers";
            }
        }
    }
}

// A flat gray between two levels: the mean light of the levels is the gray's light.
TEST(LevelImage, ErrorDiffusionOfAFlatGrayKeepsItsLight) {
    struct FlatCase {
        int levelCount;
        int gray;
    };
    // Each gray lies strictly between two level grays, so rounding it to one level would miss its
    // light. Atkinson in its usual form passes on six eighths of the error, so the one percent
    // bound is not asked of it.
    const FlatCase cases[] = {{2, 64},  {2, 128}, {2, 200}, {4, 40},  {4, 100},
                              {4, 128}, {4, 220}, {7, 60},  {7, 150}, {7, 240}};
    for (const FlatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.levelCount) + " levels, gray " + std::to_string(c.gray));
        Desk d(c.levelCount, 240, 128, [&](int, int) { return c.gray; });
        d.build(DitherMode::floydSteinberg);
        const double wanted = lightOfGray(c.gray);
        EXPECT_NEAR(d.meanLight(), wanted, 0.01 * wanted);
        // Finds the pair of levels around the gray: gray 100 with 4 levels lies between level 1 at
        // 85 and level 2 at 170, so low becomes 1.
        int low = 0;
        while (lightOfLevel(low + 1, c.levelCount) < wanted) ++low;
        // Bayer keeps the light to within one of its 64 steps.
        d.build(DitherMode::bayer);
        // One more lit cell in an 8 x 8 tile changes the mean by a 64th of this step. The picture
        // holds whole tiles, 30 by 16, so no cut tile shifts the mean.
        const double step = lightOfLevel(low + 1, c.levelCount) - lightOfLevel(low, c.levelCount);
        EXPECT_NEAR(d.meanLight(), wanted, step / 64 + 1e-9);
    }
}

// The usual 8 x 8 Bayer matrix: a flat gray lights the cells of the lowest indices.
TEST(LevelImage, OrderedDitherGivesTheBayerPattern) {
    constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    int lastLit = -1;
    // Steps of 5 end exactly on 255, where the whole tile has to be lit.
    for (int gray = 0; gray <= 255; gray += 5) {
        SCOPED_TRACE("gray " + std::to_string(gray));
        Desk d(2, 240, 128, [&](int, int) { return gray; });
        d.build(DitherMode::bayer);
        // With 2 levels a level is 0 or 1, so the sum over the first tile counts its lit cells.
        // That count fixes the pattern: a count of 2 must light index 0 at (0, 0) and index 1 at
        // (4, 4).
        int lit = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) lit += d.level(x, y);
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 240; ++x) {
                ASSERT_EQ(d.level(x, y), d.level(x % 8, y % 8)) << "repeats every 8 pixels";
                ASSERT_EQ(d.level(x, y), kBayer[y % 8][x % 8] < lit ? 1 : 0) << x << "," << y;
            }
        }
        EXPECT_GE(lit, lastLit) << "a lighter gray lights no fewer cells";
        lastLit = lit;
    }
    EXPECT_EQ(lastLit, 64);
}

TEST(LevelImage, AMovedThresholdChangesTheDitheredPicture) {
    for (DitherMode mode : {DitherMode::floydSteinberg, DitherMode::atkinson, DitherMode::bayer}) {
        for (int levelCount : {2, 4, 7}) {
            SCOPED_TRACE(std::string(ditherModeName(mode)) + ", " + std::to_string(levelCount));
            // A ramp from gray 0 at the left to 255 at column 239, so there are pixels on both
            // sides of the threshold that moves.
            Desk d(levelCount, 240, 128, [](int x, int) { return x * 255 / 239; });
            d.build(mode);
            const std::vector<std::uint8_t> before(d.image->level.begin(), d.image->level.end());
            const double lightBefore = d.meanLight();
            for (int i = 0; i < 8; ++i) raiseThreshold(d.levels, 0);
            d.build(mode);
            EXPECT_NE(std::vector<std::uint8_t>(d.image->level.begin(), d.image->level.end()),
                      before);
            EXPECT_LT(d.meanLight(), lightBefore)
                << "a raised threshold darkens the tones below it";
            // Sixteen steps down take back the eight up and go eight below the default: with 2
            // levels 127, 135, then 119.
            for (int i = 0; i < 16; ++i) lowerThreshold(d.levels, 0);
            d.build(mode);
            EXPECT_GT(d.meanLight(), lightBefore) << "a lowered one lightens them";
        }
    }
}

// The gray at a threshold, by the rule: it stands for the gray of the default threshold.
TEST(LevelImage, AGrayAtAMovedThresholdShowsAsTheDefaultThresholdsGray) {
    Desk d(4, 240, 128, [](int, int) { return 0; });
    for (int i = 0; i < 20; ++i) raiseThreshold(d.levels, 1);  // 127 -> 147
    ASSERT_EQ(d.levels.activeLevels.thresholds[1], 147);
    d.picture.buffer->fill(147);
    d.build(DitherMode::floydSteinberg);
    // 147 lies half a gray below the moved threshold's 147.5, between it and threshold 0.
    const double wanted = lightOfGray(127.5 - 0.5 * (127.5 - 63.5) / (147.5 - 63.5));
    EXPECT_NEAR(d.meanLight(), wanted, 0.01 * wanted);
}

// ---- One set of levels for the calculator view, the BIN file and the link ---

// The plane bits of each level, bit 1 where the calculator shows dark.
int planeBit(int levelCount, int plane, int level) {
    // The tables hold the light bits, and the result is their inverse. With 4 levels the planes
    // weigh 2 and 1; with 7 they weigh 3, 1 and 2, and level 3 is made as 1 + 2. The level is an
    // index and must not be negative.
    static const int two[1][2] = {{0, 1}};
    static const int four[2][4] = {{0, 0, 1, 1}, {0, 1, 0, 1}};
    static const int seven[3][7] = {
        {0, 0, 0, 0, 1, 1, 1}, {0, 1, 0, 1, 1, 0, 1}, {0, 0, 1, 1, 0, 1, 1}};
    int bit = levelCount == 2   ? two[plane][level]
              : levelCount == 4 ? four[plane][level]
                                : seven[plane][level];
    return bit == 0 ? 1 : 0;
}

// The levels the last frame showed in the calculator view, read back through its palette.
std::vector<int> levelsShown(const sim::SimVideo& video, const Palette& grayPalette,
                             int levelCount) {
    const Frame& frame = video.shownFrames.back();
    const Palette& dac = video.shownDacs.back();
    // Integer division: 7 levels sit at palette entries 0, 42, 84 and so on up to 252, not 255.
    const int step = 255 / (levelCount - 1);
    std::vector<int> out;
    for (int y = 0; y < kPictureRows; ++y) {
        for (int x = 0; x < kPictureColumns; ++x) {
            // A frame byte is a palette index and a colour takes three bytes, of which the first
            // is compared.
            const std::uint8_t shown =
                dac[frame[static_cast<std::size_t>(y * kFrameWidth + x)] * 3u];
            int level = -1;
            for (int k = 0; k < levelCount; ++k)
                if (grayPalette[static_cast<std::size_t>(step * k) * 3] == shown) level = k;
            out.push_back(level);
        }
    }
    return out;
}

// Plane `plane` as bytes of 8 pixels, rows of `bytesPerRow`, from the shown levels.
std::vector<std::uint8_t> planeOf(const std::vector<int>& levels, int levelCount, int plane,
                                  int bytesPerRow, int rows) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < rows; ++y) {
        for (int b = 0; b < bytesPerRow; ++b) {
            int byte = 0;
            // The leftmost pixel ends up in bit 7. Rows of levels are 240 apart, so a smaller
            // bytesPerRow crops them on the right.
            for (int i = 0; i < 8; ++i)
                byte = byte * 2 + planeBit(levelCount, plane,
                                           levels[static_cast<std::size_t>(y * 240 + b * 8 + i)]);
            out.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    return out;
}

void loadNoise(AppState& app, int width, int height, int levelCount) {
    Picture& p = app.picture;
    p.buffer->fill(255);
    // A ramp plus noise of 0 to 63, folded into 2 to 255 by the remainder: a sum of 254 becomes 2.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            (*p.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)] =
                static_cast<std::uint8_t>((x * 255 / width + noise(x, y) / 4) % 254 + 2);
    p.width = static_cast<std::uint8_t>(width);
    p.height = static_cast<std::uint8_t>(height);
    p.isEmpty = false;
    selectDefaultLevels(p, app.levels, levelCount);
}

struct AgreeCase {
    int levelCount;
    DitherMode mode;
};

TEST(LevelImage, TheCalculatorViewTheBinFileAndTheLinkAgree) {
    const AgreeCase cases[] = {{2, DitherMode::floydSteinberg},
                               {4, DitherMode::atkinson},
                               {7, DitherMode::bayer},
                               {7, DitherMode::floydSteinberg},
                               {4, DitherMode::none}};
    for (const AgreeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.levelCount) + " levels, " + ditherModeName(c.mode));
        SimApp s;
        loadNoise(s.app, 203, 111, c.levelCount);
        s.app.settings.dither = c.mode;
        s.app.settings.useCompression = 0;
        s.keys().type("2+++\x1b");
        ASSERT_FALSE(runsOutOfKeys([&] { showPreview(s.app); }));
        const std::vector<int> shown = levelsShown(s.pc.video, s.app.grayPalette, c.levelCount);
        // This has to be an assertion that stops the test: planeBit() uses the level as an index
        // and can't take -1.
        ASSERT_EQ(std::count(shown.begin(), shown.end(), -1), 0) << "every pixel shows a level";

        ASSERT_EQ(writeBinFile(s.app.pc.files, "pic", levelImageOfApp(s.app), false, false), "OK");
        const std::vector<std::uint8_t> bin = s.pc.files.bytes("pic.bin");
        const int planes = c.levelCount == 2 ? 1 : c.levelCount == 4 ? 2 : 3;
        // 203 columns need 26 bytes a row, whose last 5 pixels come from the fill beyond the
        // picture.
        const int bytesPerRow = (203 + 7) / 8;
        // The 9 bytes before the planes are copied from the file itself, so the comparison covers
        // the plane data and the length: 9 + 26 * 111 = 2895 bytes for 2 levels.
        std::vector<std::uint8_t> expected(bin.begin(), bin.begin() + 9);
        // With 4 levels the file holds plane 1 before plane 0. With 7 the order is 0, 1, 2, and
        // resize() cuts that down to plane 0 for 2 levels.
        std::vector<int> order = planes == 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1, 2};
        order.resize(static_cast<std::size_t>(planes));
        for (int plane : order) {
            std::vector<std::uint8_t> bytes = planeOf(shown, c.levelCount, plane, bytesPerRow, 111);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(bytesEqual(bin, expected));

        sim::SimCalculator calculator;
        sim::SimSerialLine line{calculator, s.pc.clock};
        s.pc.clock.readsPerTick = 1000000;
        s.pc.ports.plug(4, line);
        s.app.settings.portCode = 4;
        ASSERT_EQ(sendPictureOfApp(s.app).outcome, TransferOutcome::sent);
        // The link carries the full 240 x 128 area, 30 bytes by 128 rows a plane, where the file
        // is cropped to the picture.
        for (int plane = 0; plane < planes; ++plane)
            EXPECT_TRUE(bytesEqual(calculator.planes[static_cast<std::size_t>(plane)],
                                   planeOf(shown, c.levelCount, plane, 30, 128)))
                << "plane " << plane << " sent";
    }
}

// Through the menu: D in the preview, then Save picture as BIN file.
TEST(LevelImage, DInThePreviewThenSavingWritesTheDitheredCalculatorView) {
    SimApp s;
    loadNoise(s.app, 240, 128, 4);
    s.app.settings.useCompression = 0;
    MainMenu menu;
    // Separators are skipped, so five steps down visit 9, 11, 12, 14 and 15, and the three up
    // later visit 14, 12 and 11.
    for (int i = 0; i < 5; ++i) s.keys().down();  // to row 15, the preview
    s.keys().type("\rD\x1b");
    for (int i = 0; i < 3; ++i) s.keys().up();  // to row 11, the BIN file
    s.keys().type("\rdots\r");
    // The loop has no end of its own; the wait for a key after the last one breaks it off.
    runsOutOfKeys([&] {
        for (;;) mainMenuTurn(s.app, menu);
    });
    ASSERT_EQ(s.app.settings.dither, DitherMode::floydSteinberg);
    ASSERT_EQ(s.pc.program.stores.size(), 1u) << "the new mode is kept";
    // Byte 4 of the stored settings is the mode's place in the cycle, where none is 0 and
    // floyd-steinberg is 1.
    EXPECT_EQ(s.pc.program.stores.back()[4], 1);
    ASSERT_TRUE(s.pc.files.has("dots.bin"));
    const std::vector<int> shown = levelsShown(s.pc.video, s.app.grayPalette, 4);
    const std::vector<std::uint8_t> bin = s.pc.files.bytes("dots.bin");
    std::vector<std::uint8_t> expected(bin.begin(), bin.begin() + 9);
    for (int plane : {1, 0}) {
        std::vector<std::uint8_t> bytes = planeOf(shown, 4, plane, 30, 128);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(bytesEqual(bin, expected));
    // The same picture without dithering differs: the view really was dithered.
    Desk d(4, 240, 128, [&](int x, int y) {
        return (*s.app.picture.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)];
    });
    // The app and d both have the default thresholds for 4 levels, so the mode is what sets the
    // two pictures apart.
    d.build(DitherMode::none);
    int differing = 0;
    for (int i = 0; i < kPictureBytes; ++i)
        differing +=
            d.image->level[static_cast<std::size_t>(i)] != shown[static_cast<std::size_t>(i)];
    EXPECT_GT(differing, 1000);
}

}  // namespace
}  // namespace mv::test
