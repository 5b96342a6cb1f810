/*
 * Holds the default thresholds that split the 256 grays into 2, 4 or 7 levels, and tells which
 * gray and how much light each level stands for. selectDefaultLevels sets table, level count and
 * gray map together, and buildLevelImage then reads all three. The dithering takes its light from
 * levelLight, so that and levelViewGray must agree on what each kind of gray means.
 */
#include <algorithm>
#include <cmath>

#include "picture/Picture.h"

namespace mv {
namespace {

// Indexed by the enum's value and cast back from the position, so the order must match
// LevelGrayKind.
constexpr std::array<const char*, kLevelGrayKindCount> kKindNames{"even", "light", "measured"};

double decodedLight(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The inverse of decodedLight, rounded to a whole gray: light 1/3 gives 156, well above the 85 of
// an even spacing.
std::uint8_t codedGray(double light) {
    const double s = light <= 0.0031308 ? light * 12.92 : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
}

constexpr LevelTable makeTable(std::initializer_list<std::uint8_t> thresholds) {
    LevelTable t;
    t.count = static_cast<std::uint16_t>(thresholds.size());
    std::size_t i = 0;
    for (std::uint8_t v : thresholds) t.thresholds[i++] = v;
    return t;
}

// Each threshold is the last gray of its level; they must rise and end at 255 for the map to cover
// every gray.
constexpr LevelTable kTwoLevels = makeTable({127, 255});
constexpr LevelTable kFourLevels = makeTable({63, 127, 191, 255});
constexpr LevelTable kSevenLevels = makeTable({36, 73, 109, 146, 182, 219, 255});

}  // namespace

// Any count other than 2 or 7 gets the four-level table.
const LevelTable& defaultLevelTable(int levelCount) {
    if (levelCount == 2) return kTwoLevels;
    if (levelCount == 7) return kSevenLevels;
    return kFourLevels;
}

void buildGrayLevelMap(GrayLevelMap& map, LevelTable table) {
    std::uint16_t start = 0;
    for (int k = 0; k < table.count; ++k) {
        std::uint16_t t = table.thresholds[k];
        // g is wider than a byte because a byte could never pass a threshold of 255 and the loop
        // would not end. A threshold equal to the one before leaves its level without grays.
        for (std::uint16_t g = start; g <= t; ++g) map[g] = static_cast<std::uint8_t>(k);
        start = static_cast<std::uint16_t>(t + 1);
    }
}

const char* grayRuleName(GrayRule rule) {
    return rule == GrayRule::luminance ? "luminance" : "average";
}

std::optional<GrayRule> grayRuleFromName(std::string_view name) {
    if (name == "average") return GrayRule::average;
    if (name == "luminance") return GrayRule::luminance;
    return std::nullopt;
}

const char* levelGrayKindName(LevelGrayKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? kKindNames[i] : kKindNames[0];
}

std::optional<LevelGrayKind> levelGrayKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (name == kKindNames[i]) return static_cast<LevelGrayKind>(i);
    return std::nullopt;
}

// The measured grays of all three level counts lie in one array: 2 levels at 0-1, 4 at 2-5, 7 at
// 6-12.
int measuredGraysAt(int levelCount) {
    return levelCount == 2 ? 0 : levelCount == 4 ? 2 : 6;
}

// Equal neighbours fail too: buildTones divides by the difference between neighbouring levels'
// light.
bool graysRise(const std::uint8_t* grays, int levelCount) {
    for (int k = 1; k < levelCount; ++k)
        if (grays[k] <= grays[k - 1]) return false;
    return true;
}

std::uint8_t levelViewGray(const LevelGrays& grays, int levelCount, int level) {
    switch (grays.kind) {
        case LevelGrayKind::light:
            return codedGray(static_cast<double>(level) / (levelCount - 1));
        case LevelGrayKind::measured:
            return grays.measured[static_cast<std::size_t>(measuredGraysAt(levelCount) + level)];
        case LevelGrayKind::even:
            break;
    }
    // The division comes first and drops its remainder: four levels step by 85 up to 255, seven by
    // 42 up to 252.
    return static_cast<std::uint8_t>(255 / (levelCount - 1) * level);
}

float levelLight(const LevelGrays& grays, int levelCount, int level) {
    switch (grays.kind) {
        case LevelGrayKind::light:
            return static_cast<float>(static_cast<double>(level) / (levelCount - 1));
        case LevelGrayKind::measured:
            return static_cast<float>(decodedLight(
                grays.measured[static_cast<std::size_t>(measuredGraysAt(levelCount) + level)] /
                255.0));
        case LevelGrayKind::even:
            break;
    }
    return static_cast<float>(decodedLight(static_cast<double>(level) / (levelCount - 1)));
}

void selectDefaultLevels(Picture& picture, Levels& levels, int levelCount) {
    levels.activeLevels = defaultLevelTable(levelCount);
    // Taken from the table, not the argument, so an unsupported count is stored as the 4 levels
    // really in use.
    picture.levelCount = static_cast<std::uint8_t>(levels.activeLevels.count);
    buildGrayLevelMap(levels.grayLevelMap, levels.activeLevels);
}

}  // namespace mv
