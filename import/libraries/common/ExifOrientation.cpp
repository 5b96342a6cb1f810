/*
 * Finds how a stored picture is turned and rearranges its pixels to undo that. The first function
 * walks the tag directory of an Exif block, checks offsets against the block's size and falls back
 * to 1; the second takes such a value and looks up, for each pixel of the upright picture, its
 * stored place.
 */
#include "import/libraries/common/ExifOrientation.h"

#include <cstring>
#include <utility>

namespace mv {
namespace {

unsigned readU16(const std::uint8_t* p, bool little) {
    return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
}
std::uint32_t readU32(const std::uint8_t* p, bool little) {
    return little ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                        std::uint32_t{p[3]} << 24
                  : std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                        std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace

int exifOrientation(const std::uint8_t* data, std::size_t size) {
    // Offsets inside the block count from the byte order mark, so the prefix must be gone before
    // one is used.
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) data += 6, size -= 6;
    if (size < 8) return 1;
    const std::uint8_t* tiff = data;
    bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    std::uint32_t ifd = readU32(tiff + 4, little);
    // The size is compared by subtraction, which cannot wrap once the first test has passed.
    if (ifd > size || size - ifd < 2) return 1;
    unsigned entries = readU16(tiff + ifd, little);
    for (unsigned i = 0; i < entries; ++i) {
        std::size_t at = ifd + 2 + std::size_t{i} * 12;
        // Entries of 12 bytes follow a two-byte count: with the directory at 8, entry 1 starts at
        // 22 and needs 34 bytes.
        if (at + 12 > size) return 1;
        if (readU16(tiff + at, little) == 0x0112) {
            // A 16-bit value fills the first two bytes of the entry's four-byte value field, in
            // either byte order.
            unsigned value = readU16(tiff + at + 8, little);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

void orientUpright(RgbaImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return;
    const int w = image.width;
    const int h = image.height;
    const bool turned = orientation >= 5;
    // Built apart from the source, whose pixels are read out of order and must not be overwritten
    // early.
    RgbaImage result;
    result.width = turned ? h : w;
    result.height = turned ? w : h;
    result.pixels.resize(image.pixels.size());
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    // A stored 4x3 picture becomes 3x4, its top left pixel taken from stored
                    // column 0, row 2: a quarter turn clockwise.
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                default:
                    sx = w - 1 - y;
                    sy = x;
                    break;
            }
            std::memcpy(&result.pixels[(static_cast<std::size_t>(y) * result.width + x) * 4],
                        &image.pixels[(static_cast<std::size_t>(sy) * w + sx) * 4], 4);
        }
    }
    image = std::move(result);
}

}  // namespace mv
