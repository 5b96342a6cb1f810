/*
 * Builds the gray palette and, from it, one that shows a colour as the gray of its level.
 */
#include "preview/Preview.h"

namespace mv {

void buildGrayPalette(Palette& grayPalette) {
    for (std::size_t i = 0; i < 256; ++i) {
        auto gray = static_cast<std::uint8_t>(i / 4);
        grayPalette[i * 3] = gray;
        grayPalette[i * 3 + 1] = gray;
        grayPalette[i * 3 + 2] = gray;
    }
    grayPalette[3] = 60;
    grayPalette[4] = 4;
    grayPalette[5] = 4;
}

void buildDisplayPalette(Palette& displayPalette, const Palette& grayPalette,
                         const GrayLevelMap& map, int levelCount) {
    // Four levels give step 85, so level 2 copies entry 170, gray 42. levelCount must be at least
    // 2.
    const int step = 255 / (levelCount - 1);
    displayPalette = grayPalette;
    for (std::size_t i = 2; i < 256; ++i) {
        auto source = static_cast<std::size_t>(step * map[i]);
        for (std::size_t c = 0; c < 3; ++c) displayPalette[i * 3 + c] = grayPalette[source * 3 + c];
    }
}

}  // namespace mv
