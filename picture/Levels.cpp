#include "picture/Picture.h"

namespace mv {
namespace {

constexpr LevelTable makeTable(std::initializer_list<std::uint8_t> thresholds) {
    LevelTable t;
    t.count = static_cast<std::uint16_t>(thresholds.size());
    std::size_t i = 0;
    for (std::uint8_t v : thresholds) t.thresholds[i++] = v;
    return t;
}

constexpr LevelTable kTwoLevels = makeTable({127, 255});
constexpr LevelTable kFourLevels = makeTable({63, 127, 191, 255});
constexpr LevelTable kSevenLevels = makeTable({36, 73, 109, 146, 182, 219, 255});

}  // namespace

const LevelTable& defaultLevelTable(int levelCount) {
    if (levelCount == 2) return kTwoLevels;
    if (levelCount == 7) return kSevenLevels;
    return kFourLevels;
}

void buildGrayLevelMap(GrayLevelMap& map, LevelTable table) {
    std::uint16_t start = 0;
    for (int k = 0; k < table.count; ++k) {
        std::uint16_t t = table.thresholds[k];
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

void selectDefaultLevels(Picture& picture, Levels& levels, int levelCount) {
    levels.activeLevels = defaultLevelTable(levelCount);
    picture.levelCount = static_cast<std::uint8_t>(levels.activeLevels.count);
    buildGrayLevelMap(levels.grayLevelMap, levels.activeLevels);
}

}  // namespace mv
