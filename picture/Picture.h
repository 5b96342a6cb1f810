// The one picture in memory, its gray levels and the packing into plane bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace mv {

inline constexpr int kPictureColumns = 240;
inline constexpr int kPictureRows = 128;
inline constexpr int kPictureBytes = kPictureColumns * kPictureRows;  // 30,720
using PictureBuffer = std::array<std::uint8_t, kPictureBytes>;

// The screen a picture is fitted to; the buffer keeps the TI-92's layout for every one.
struct ScreenSize {
    int width = kPictureColumns;
    int height = kPictureRows;
};
inline constexpr ScreenSize kTi92Screen{kPictureColumns, kPictureRows};
inline constexpr ScreenSize kTi89Screen{160, 100};

struct Picture {
    std::unique_ptr<PictureBuffer> buffer;  // allocated once at start-up
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint8_t levelCount = 4;  // 2, 4 or 7
    bool isEmpty = true;
};

struct LevelTable {
    std::uint16_t count = 0;
    std::array<std::uint8_t, 16> thresholds{};
};

using GrayLevelMap = std::array<std::uint8_t, 256>;

// The grays the calculator's levels stand for, level 0 the darkest (black: its bit is set in
// every plane). The calculator view shows level k as that gray and the dithering measures its
// error against that gray's light. even: the coded grays k x (255 div (n - 1)) in the view
// and k / (n - 1) of 255 in the dithering (as ever); light: the gray whose linear light is
// k / (n - 1); measured: the PC grays the user found to match the calculator's levels.
enum class LevelGrayKind : std::uint8_t { even = 0, light = 1, measured = 2 };
inline constexpr int kLevelGrayKindCount = 3;
// The measured grays of 2, 4 and 7 levels one after another.
inline constexpr int kMeasuredGrayCount = 2 + 4 + 7;
struct LevelGrays {
    LevelGrayKind kind = LevelGrayKind::even;
    // Rising within each level count; the even coded grays until the user measures.
    std::array<std::uint8_t, kMeasuredGrayCount> measured{0,  255, 0,   85,  170, 255, 0,
                                                          43, 85,  128, 170, 213, 255};
};
// "even", "light", "measured".
const char* levelGrayKindName(LevelGrayKind kind);
std::optional<LevelGrayKind> levelGrayKindFromName(std::string_view name);
// Where the measured grays of 2, 4 or 7 levels start in LevelGrays::measured.
int measuredGraysAt(int levelCount);
// True when the levelCount grays rise from level to level, as the levels must.
bool graysRise(const std::uint8_t* grays, int levelCount);
// The gray (0-255) the calculator view shows level `level` of levelCount as.
std::uint8_t levelViewGray(const LevelGrays& grays, int levelCount, int level);
// The linear light (0-1) the dithering takes level `level` of levelCount for.
float levelLight(const LevelGrays& grays, int levelCount, int level);

// The working levels: activeLevels.count == picture.levelCount always.
struct Levels {
    LevelTable activeLevels;
    GrayLevelMap grayLevelMap{};
    LevelGrays grays{};  // the front end's choice; the readers leave it alone
};

const LevelTable& defaultLevelTable(int levelCount);
void buildGrayLevelMap(GrayLevelMap& map, LevelTable table);
void selectDefaultLevels(Picture& picture, Levels& levels, int levelCount);

// The gray levels 1, 2 or 3 bit planes hold, and the planes 2, 4 or 7 levels need.
constexpr int levelCountOfPlanes(int planes) {
    return planes == 1 ? 2 : planes == 2 ? 4 : 7;
}
// The bit planes 2, 4 or 7 gray levels take.
constexpr int planeCountOfLevels(int levelCount) {
    return levelCount == 2 ? 1 : levelCount == 4 ? 2 : 3;
}

// How a colour becomes a gray: the mean of its coded red, green and blue (the BMP palette
// rule), or its luminance, the Rec. 709 weights applied in linear light and coded back.
enum class GrayRule : std::uint8_t { average = 0, luminance = 1 };
inline constexpr int kGrayRuleCount = 2;
// "average", "luminance".
const char* grayRuleName(GrayRule rule);
std::optional<GrayRule> grayRuleFromName(std::string_view name);

// How pixels become levels: none is the gray map alone; the others spread each
// pixel's error (in linear light) or compare with an 8 x 8 Bayer pattern.
enum class DitherMode : std::uint8_t { none = 0, floydSteinberg = 1, atkinson = 2, bayer = 3 };
inline constexpr int kDitherModeCount = 4;
// "none", "floyd-steinberg", "atkinson", "bayer".
const char* ditherModeName(DitherMode mode);
std::optional<DitherMode> ditherModeFromName(std::string_view name);
// The mode after `mode`, back to none after the last.
DitherMode nextDitherMode(DitherMode mode);

// The level of every buffer pixel, in the buffer's layout, and what the BIN header needs.
struct LevelImage {
    std::array<std::uint8_t, kPictureBytes> level{};
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint8_t levelCount = 4;
    LevelGrays grays{};  // what the views show the levels as
};

// The one place where pixels become levels. Pixels outside width x height take
// the map's level in every mode. Allocates nothing.
void buildLevelImage(LevelImage& image, const Picture& picture, const Levels& levels,
                     DitherMode mode);

// The test card in the picture: levelCount bands of the screen's width, level 0 (black) on
// the left, each at its level's even coded gray with its level number in the middle (the 8x8
// font at testCardScale(band width) times its size) in the last level on the darker half of
// the bands and in level 0 on the lighter. Shown and saved without dithering.
void makeTestCard(Picture& picture, Levels& levels, int levelCount, ScreenSize screen);
int testCardScale(int bandWidth);

// Plane byte of byte column 1-30, row 1-128, plane 0-2.
std::uint8_t packPlaneByte(const LevelImage& image, int byteColumn, int row, int plane);
// The level whose packed bits in planes 0-2 are bit 0-2 of `packed`; -1 when no level packs so.
int levelOfPackedBits(int levelCount, unsigned packed);

}  // namespace mv
