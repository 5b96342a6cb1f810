// A baseline JPEG with restart markers decoded at 1/8 by several libjpeg decompressors
// side by side, one band of restart intervals each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "import/libraries/JpegErrors.h"

namespace mv {

// Decodes `bytes` (whose header `header` has read, with the scale, the output colour space
// and its other settings chosen and the decode not started) in up to `bands` bands, each
// by its own decompressor, on up to `threads` threads, into `rows`: output_height rows of
// output_width pixels of the output colour space, what the one decompressor would make.
// False, with `rows` left empty, where the file cannot be cut so (no restart markers,
// progressive or arithmetic, several scans, not at 1/8, any band damaged or of an
// unexpected size): the caller then decodes it the usual way.
bool decodeJpegBands(std::span<const std::uint8_t> bytes, jpeg_decompress_struct& header, int bands,
                     int threads, std::vector<std::uint8_t>& rows);

}  // namespace mv
