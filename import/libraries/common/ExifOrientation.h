// The Exif orientation tag and the turn it asks for, shared by the modules whose
// formats carry an Exif block beside the pixels (PNG, JPEG, TIFF, WebP).
#pragma once

#include <cstddef>
#include <cstdint>

#include "import/Decoded.h"

namespace mv {

// The orientation tag (274) of IFD0 in an Exif block, with or without the
// "Exif\0\0" that JPEG puts before it; 1 (upright) when absent or out of range.
int exifOrientation(const std::uint8_t* data, std::size_t size);

// Turns the stored pixels upright as the orientation (1 to 8) asks.
void orientUpright(RgbaImage& image, int orientation);

}  // namespace mv
