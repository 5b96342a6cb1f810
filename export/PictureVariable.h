// A picture's bit plane as the calculators' own picture variable holds it.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

// A picture variable's bits: `height` rows of ceil(width / 8) bytes, the
// leftmost pixel in the high bit, 1 for a black pixel.
struct PictureBits {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rows;
};

// The bits of plane `plane` (0 to the level count's planes - 1) row by row,
// the BIN file's bits of that plane; the bits past its width are 0, as the
// calculator draws them.
ResultText pictureBitsOf(const LevelImage& image, int plane, PictureBits& out);

}  // namespace mv
