// The test card: every level side by side, each numbered, to hold the calculator's screen
// beside the PC's and find the PC gray that matches each level.
#include <algorithm>

#include "picture/Picture.h"
#include "platform/Font8x8.h"

namespace mv {
namespace {

void fill(Picture& picture, int left, int top, int right, int bottom, std::uint8_t gray) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            (*picture.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)] = gray;
}

}  // namespace

int testCardScale(int bandWidth) {
    return std::clamp((bandWidth - 4) / 8, 1, 3);
}

void makeTestCard(Picture& picture, Levels& levels, int levelCount, ScreenSize screen) {
    picture.buffer->fill(255);
    selectDefaultLevels(picture, levels, levelCount);
    picture.width = static_cast<std::uint8_t>(screen.width);
    picture.height = static_cast<std::uint8_t>(screen.height);
    picture.isEmpty = false;
    // The even coded grays: each falls in its own level under the default thresholds.
    const LevelGrays even{};
    const int bandWidth = screen.width / levelCount;
    const int scale = testCardScale(bandWidth);
    for (int k = 0; k < levelCount; ++k) {
        const int left = k * screen.width / levelCount;
        const int right = (k + 1) * screen.width / levelCount;
        fill(picture, left, 0, right, screen.height, levelViewGray(even, levelCount, k));
        // The number in the level farthest from the band's.
        const std::uint8_t ink =
            levelViewGray(even, levelCount, 2 * k < levelCount ? levelCount - 1 : 0);
        const Glyph& digit = glyph8x8(static_cast<std::uint8_t>('0' + k));
        const int x0 = (left + right - 8 * scale) / 2;
        const int y0 = (screen.height - 8 * scale) / 2;
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column)
                if (digit[static_cast<std::size_t>(row)] & (0x80 >> column))
                    fill(picture, x0 + column * scale, y0 + row * scale, x0 + (column + 1) * scale,
                         y0 + (row + 1) * scale, ink);
    }
}

}  // namespace mv
