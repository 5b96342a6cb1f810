#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "import/Decoded.h"
#include "import/libraries/common/ColourProfile.h"
#include "import/libraries/common/ExifOrientation.h"

namespace mv {
namespace {

struct MemoryPng {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

void readMemory(png_structp png, png_bytep to, png_size_t n) {
    auto* in = static_cast<MemoryPng*>(png_get_io_ptr(png));
    if (n > in->bytes.size() - in->position) png_error(png, "cut short");
    std::memcpy(to, in->bytes.data() + in->position, n);
    in->position += n;
}

// What the chunks before the pixels say beside them; the simplified reader gives neither.
struct PngExtras {
    int orientation = 1;
    std::vector<std::uint8_t> icc;
};

// A damaged chunk here only loses what it held: the pixel reader has the last word.
PngExtras readExtras(std::span<const std::uint8_t> bytes) {
    PngExtras extras;
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    if (!png) return extras;
    png_infop info = png_create_info_struct(png);
    MemoryPng input{bytes};
    // Only C objects live across the jump; the results are copied out after it.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &input, readMemory);
        png_read_info(png, info);
        png_bytep exif = nullptr;
        png_uint_32 exifSize = 0;
        if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif)
            extras.orientation = exifOrientation(exif, exifSize);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileSize = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) && profile)
            extras.icc.assign(profile, profile + profileSize);
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return extras;
}

}  // namespace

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
    PngExtras extras = readExtras(bytes);
    SrgbConversion conversion;
    if (conversion.useIcc(extras.icc.data(), extras.icc.size())) conversion.convert(out);
    orientUpright(out, extras.orientation);
    return "OK";
}

}  // namespace mv
