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

// Reads the BMP file at path; on "OK" the picture's size is set and the levels
// of its bit depth are in force. On failure the buffer holds only 255. A file
// over mostBytes is refused before it is read.
ResultText readBmp(Files& files, const std::string& path, Picture& picture, Levels& levels,
                   std::uint64_t mostBytes = kMostFileBytes);

}  // namespace mv
