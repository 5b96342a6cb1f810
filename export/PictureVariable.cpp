#include "export/PictureVariable.h"

namespace mv {

ResultText pictureBitsOf(const LevelImage& image, int plane, PictureBits& out) {
    const int planes = planeCountOfLevels(image.levelCount);
    if (plane < 0 || plane >= planes)
        return std::to_string(image.levelCount) + " levels have no plane " + std::to_string(plane);
    if (image.width == 0 || image.height == 0) return "the picture is empty";
    out.width = image.width;
    out.height = image.height;
    const int stride = (image.width + 7) / 8;
    // The plane's bits beyond the width carry the fill level, which may be black.
    const int spare = stride * 8 - image.width;
    const auto lastMask = static_cast<std::uint8_t>(0xFF << spare);
    out.rows.assign(static_cast<std::size_t>(stride) * image.height, 0);
    for (int row = 1; row <= image.height; ++row) {
        for (int column = 1; column <= stride; ++column) {
            std::uint8_t byte = packPlaneByte(image, column, row, plane);
            if (column == stride) byte &= lastMask;
            out.rows[static_cast<std::size_t>((row - 1) * stride + column - 1)] = byte;
        }
    }
    return {};
}

}  // namespace mv
