/*
 * Turns gray levels into bit plane bytes and back through one shared table per level count, so
 * both directions agree; a 0 in a table packs as a set bit.
 */
#include "picture/Picture.h"

namespace mv {
namespace {

using PlaneBitTable = std::array<std::uint8_t, 48>;  // plane * 16 + level

constexpr PlaneBitTable makePlaneBits(std::initializer_list<std::initializer_list<int>> planes) {
    PlaneBitTable t{};
    int plane = 0;
    for (auto levels : planes) {
        int level = 0;
        for (int bit : levels) t[plane * 16 + level++] = static_cast<std::uint8_t>(bit);
        ++plane;
    }
    return t;
}

constexpr PlaneBitTable kTwoLevelBits = makePlaneBits({{0, 1}, {0, 0}, {0, 0}});
constexpr PlaneBitTable kFourLevelBits = makePlaneBits({{0, 0, 1, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}});
constexpr PlaneBitTable kSevenLevelBits =
    makePlaneBits({{0, 0, 0, 0, 1, 1, 1}, {0, 1, 0, 1, 1, 0, 1}, {0, 0, 1, 1, 0, 1, 1}});

const PlaneBitTable& planeBitsFor(int levelCount) {
    if (levelCount == 2) return kTwoLevelBits;
    if (levelCount == 7) return kSevenLevelBits;
    return kFourLevelBits;
}

}  // namespace

std::uint8_t packPlaneByte(const LevelImage& image, int byteColumn, int row, int plane) {
    const PlaneBitTable& bits = planeBitsFor(image.levelCount);
    // Columns and rows count from 1: byte column 30 of row 128 starts at 127 * 240 + 29 * 8 =
    // 30712, the buffer's last eight pixels.
    const std::uint8_t* levels =
        image.level.data() + (row - 1) * kPictureColumns + (byteColumn - 1) * 8;
    unsigned r = 0;
    for (int k = 0; k < 8; ++k) {
        // Shifting before each pixel leaves the leftmost one in bit 7.
        r <<= 1;
        if (bits[plane * 16 + levels[k]] == 0) r |= 1;
    }
    return static_cast<std::uint8_t>(r);
}

int levelOfPackedBits(int levelCount, unsigned packed) {
    const PlaneBitTable& bits = planeBitsFor(levelCount);
    const int planes = planeCountOfLevels(levelCount);
    for (int level = 0; level < levelCount; ++level) {
        unsigned mine = 0;
        for (int plane = 0; plane < planes; ++plane)
            if (bits[static_cast<std::size_t>(plane * 16 + level)] == 0) mine |= 1u << plane;
        // With seven levels, level 4 has entries 1, 1, 0 and so packs as 4, while 6 fits no level.
        // A bit set above the planes in use also matches nothing.
        if (mine == packed) return level;
    }
    return -1;
}

}  // namespace mv
