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
                         const GrayLevelMap& map, int levelCount, const LevelGrays& grays) {
    std::array<std::size_t, 16> sourceOf{};
    for (int k = 0; k < levelCount && k < 16; ++k) {
        // Entry 1 is the texts' red; gray 1 shows as 0, as its DAC value is.
        const std::uint8_t gray = levelViewGray(grays, levelCount, k);
        sourceOf[static_cast<std::size_t>(k)] = gray == 1 ? 0 : gray;
    }
    displayPalette = grayPalette;
    // Entry 0, the picture's black and the frame around it, shows level 0's gray too: with
    // the even grays that is black; a measured black is the calculator screen's own.
    for (std::size_t c = 0; c < 3; ++c) displayPalette[c] = grayPalette[sourceOf[0] * 3 + c];
    for (std::size_t i = 2; i < 256; ++i) {
        const std::size_t source = sourceOf[map[i] & 15];
        for (std::size_t c = 0; c < 3; ++c) displayPalette[i * 3 + c] = grayPalette[source * 3 + c];
    }
}

}  // namespace mv
