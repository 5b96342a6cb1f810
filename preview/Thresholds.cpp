/*
 * Moves one threshold by a gray step, keeping the table in non-descending order within 1 to 255,
 * then rebuilds the gray level map from it.
 */
#include "preview/Preview.h"

namespace mv {
namespace {

void raise(LevelTable& table, int t) {
    const int n = table.count;
    auto& th = table.thresholds;
    auto at = [](int i) { return static_cast<std::size_t>(i); };
    const int upper = t < n - 1 ? th[at(t + 1)] : 255;
    if (th[at(t)] < upper) {
        ++th[at(t)];
    } else if (t < n - 1) {
        // With 50, 50, 60, raising the first moves the second to 51, then the first to 51. At 255
        // nothing moves.
        raise(table, t + 1);
        if (th[at(t)] < th[at(t + 1)]) ++th[at(t)];
    }
}

void lower(LevelTable& table, int t) {
    auto& th = table.thresholds;
    auto at = [](int i) { return static_cast<std::size_t>(i); };
    const int lowerBound = t > 0 ? th[at(t - 1)] : 1;
    if (th[at(t)] > lowerBound) {
        --th[at(t)];
    } else if (t > 0) {
        lower(table, t - 1);
        // Follows only if the neighbour really moved; at the bound of 1 both stay.
        if (th[at(t)] > th[at(t - 1)]) --th[at(t)];
    }
}

}  // namespace

void raiseThreshold(Levels& levels, int index) {
    raise(levels.activeLevels, index);
    buildGrayLevelMap(levels.grayLevelMap, levels.activeLevels);
}

void lowerThreshold(Levels& levels, int index) {
    lower(levels.activeLevels, index);
    buildGrayLevelMap(levels.grayLevelMap, levels.activeLevels);
}

}  // namespace mv
