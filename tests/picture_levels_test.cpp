/*
 * Checks how a table of thresholds becomes a map from 256 grays to levels. A threshold is the
 * highest gray of its level, so a gray belongs to the first level whose threshold is not below it.
 * buildGrayLevelMap() derives the map from the table and has to be called again after a threshold
 * changes; selectDefaultLevels() sets the picture's level count, the table and the map in one
 * step.
 */
#include "tests/support/Support.h"

namespace mv::test {
namespace {

struct DefaultCase {
    int levelCount;
    std::vector<int> thresholds;
};

TEST(LevelTables, DefaultsAndTheirMaps) {
    // The bounds divide 255 evenly but round differently: 63.75 becomes 63 with 4 levels, while
    // 72.86 becomes 73 with 7. Changing a value moves the tones of pictures at default settings.
    const DefaultCase cases[] = {
        {2, {127, 255}},
        {4, {63, 127, 191, 255}},
        {7, {36, 73, 109, 146, 182, 219, 255}},
    };
    for (const DefaultCase& k : cases) {
        SCOPED_TRACE(k.levelCount);
        const LevelTable& t = defaultLevelTable(k.levelCount);
        EXPECT_EQ(t.count, k.levelCount);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_EQ(t.thresholds[i], i < k.thresholds.size() ? k.thresholds[i] : 0) << i;
        GrayLevelMap map;
        map.fill(0xEE);  // the build does not clear first: every entry must be rewritten
        buildGrayLevelMap(map, t);
        std::vector<int> want;
        int level = 0, start = 0;
        // Writes out the expected map a level at a time: with 4 levels grays 0 to 63 give level 0
        // and the next run starts at 64. The last bound of 255 completes the 256 entries.
        for (int bound : k.thresholds) {
            for (int g = start; g <= bound; ++g) want.push_back(level);
            start = bound + 1;
            ++level;
        }
        for (int g = 0; g < 256; ++g) EXPECT_EQ(map[g], want[g]) << "gray " << g;
    }
}

struct MapCase {
    const char* name;
    std::vector<int> thresholds;
    std::vector<std::pair<int, int>> grayToLevel;
    std::vector<int> emptyLevels;
};

TEST(GrayLevelMap, MovedThresholdsAndEmptyLevels) {
    // Where two thresholds are equal the first takes the gray: with 73 twice, gray 73 is level 1
    // and 74 is level 3, so level 2 stays empty.
    const MapCase cases[] = {
        {"four defaults",
         {63, 127, 191, 255},
         {{0, 0}, {63, 0}, {64, 1}, {191, 2}, {192, 3}, {255, 3}},
         {}},
        {"equal neighbours leave a level empty",
         {36, 73, 73, 146, 182, 219, 255},
         {{36, 0}, {37, 1}, {73, 1}, {74, 3}, {146, 3}, {147, 4}, {255, 6}},
         {2}},
        {"next-to-last raised to 255", {63, 127, 255, 255}, {{128, 2}, {255, 2}}, {3}},
        {"everything in level 0", {255, 255}, {{0, 0}, {128, 0}, {255, 0}}, {1}},
        {"level 0 holds only black", {0, 255}, {{0, 0}, {1, 1}, {255, 1}}, {}},
    };
    for (const MapCase& k : cases) {
        SCOPED_TRACE(k.name);
        LevelTable t;
        t.count = static_cast<std::uint16_t>(k.thresholds.size());
        for (std::size_t i = 0; i < k.thresholds.size(); ++i)
            t.thresholds[i] = static_cast<std::uint8_t>(k.thresholds[i]);
        GrayLevelMap map;
        map.fill(0xEE);
        buildGrayLevelMap(map, t);
        for (auto [gray, level] : k.grayToLevel) EXPECT_EQ(map[gray], level) << "gray " << gray;
        // Also catches an entry the build left out, since 0xEE is above the level counts used
        // here.
        for (int g = 0; g < 256; ++g) ASSERT_LT(map[g], t.count) << "gray " << g;
        for (int g = 1; g < 256; ++g) ASSERT_LE(map[g - 1], map[g]) << "gray " << g;
        for (int level : k.emptyLevels) EXPECT_EQ(std::count(map.begin(), map.end(), level), 0);
    }
}

TEST(SelectDefaultLevels, PutsTableCountAndMapInForceTogether) {
    for (int count : {2, 4, 7}) {
        SCOPED_TRACE(count);
        Picture picture;
        Levels levels;
        // Starts from the longest table with a moved threshold, so that values left over in the
        // higher slots show up when 2 or 4 levels are selected.
        selectDefaultLevels(picture, levels, 7);
        levels.activeLevels.thresholds[0] = 200;  // as the preview might leave it
        buildGrayLevelMap(levels.grayLevelMap, levels.activeLevels);
        selectDefaultLevels(picture, levels, count);
        EXPECT_EQ(picture.levelCount, count);
        EXPECT_EQ(levels.activeLevels.count, count);
        EXPECT_EQ(levels.activeLevels.thresholds, defaultLevelTable(count).thresholds);
        GrayLevelMap fresh;
        buildGrayLevelMap(fresh, defaultLevelTable(count));
        EXPECT_EQ(levels.grayLevelMap, fresh);
    }
}

}  // namespace
}  // namespace mv::test
