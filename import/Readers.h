// The BMP reader on any Files facet (the RAW reader's readRaw is in Import.h): the
// import hands it the machine's files, the tests and the fuzzer in-memory ones.
#pragma once

#include <cstdint>
#include <string>

#include "import/Import.h"
#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

// Gray of a pixel whose colour index has no entry in the file's colour table.
inline constexpr std::uint8_t kMissingColourGray = 0;

// The BMP reader's colour-to-gray rule, which the other formats' fit shares (gray 1
// is never made).
inline std::uint8_t grayOfColour(unsigned red, unsigned green, unsigned blue) {
    unsigned gray = (red + green + blue) / 3;
    return static_cast<std::uint8_t>(gray == 1 ? 2 : gray);
}

// The luminance rule: the Rec. 709 weights of the colour's linear light, coded back to
// sRGB exactly as the fit does it (gray 1 is never made).
std::uint8_t luminanceOfColour(unsigned red, unsigned green, unsigned blue);

inline std::uint8_t grayOfColour(unsigned red, unsigned green, unsigned blue, GrayRule rule) {
    return rule == GrayRule::luminance ? luminanceOfColour(red, green, blue)
                                       : grayOfColour(red, green, blue);
}

// Reads the BMP file at path; on "OK" the picture's size is set and the levels
// of its bit depth are in force. On failure the buffer holds only 255. A file
// over mostBytes is refused before it is read. The colour table's grays follow `rule`.
ResultText readBmp(Files& files, const std::string& path, Picture& picture, Levels& levels,
                   std::uint64_t mostBytes = kMostFileBytes, GrayRule rule = GrayRule::average);

}  // namespace mv
