// The one picture in memory, its gray levels and the packing into plane bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace mv {

inline constexpr int kPictureColumns = 240;
inline constexpr int kPictureRows = 128;
inline constexpr int kPictureBytes = kPictureColumns * kPictureRows;  // 30,720
using PictureBuffer = std::array<std::uint8_t, kPictureBytes>;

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

// The working levels: activeLevels.count == picture.levelCount always.
struct Levels {
    LevelTable activeLevels;
    GrayLevelMap grayLevelMap{};
};

const LevelTable& defaultLevelTable(int levelCount);
void buildGrayLevelMap(GrayLevelMap& map, LevelTable table);
void selectDefaultLevels(Picture& picture, Levels& levels, int levelCount);

// Plane byte of byte column 1-30, row 1-128, plane 0-2.
std::uint8_t packPlaneByte(const Picture& picture, const GrayLevelMap& map, int byteColumn, int row,
                           int plane);
// The level whose packed bits in planes 0-2 are bit 0-2 of `packed`; -1 when no level packs so.
int levelOfPackedBits(int levelCount, unsigned packed);

}  // namespace mv
