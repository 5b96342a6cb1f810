#include <png.h>

#include "import/Decoded.h"

namespace mv {

ResultText decodePng(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out) {
    // The simplified interface keeps its messages in the image record: nothing reaches the screen.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        ResultText message = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return message.substr(0, 48);
    }
    if (ResultText refusal = sizeRefusal(image.width, image.height, limits); !refusal.empty()) {
        png_image_free(&image);
        return refusal;
    }
    image.format = PNG_FORMAT_RGBA;  // 16-bit, palette, gray and tRNS all become 8-bit sRGB
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        ResultText message = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return message.substr(0, 48);
    }
    png_image_free(&image);
    return "OK";
}

}  // namespace mv
