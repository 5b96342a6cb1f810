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
    // 16 bits a value and no word on the colours: libpng would take the values for linear light.
    bool untaggedDeep = false;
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
        extras.untaggedDeep =
            png_get_bit_depth(png, info) == 16 &&
            png_get_valid(png, info, PNG_INFO_gAMA | PNG_INFO_sRGB | PNG_INFO_iCCP) == 0;
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return extras;
}

// The file with an sRGB chunk (perceptual intent, its CRC included) after the header, which
// is 25 bytes from the signature's end: an untagged file is sRGB by convention.
std::vector<std::uint8_t> taggedSrgb(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kAfterHeader = 8 + 25;
    static constexpr std::uint8_t kSrgbChunk[] = {0,   0, 0,    1,    's',  'R', 'G',
                                                  'B', 0, 0xAE, 0xCE, 0x1C, 0xE9};
    std::vector<std::uint8_t> tagged(bytes.begin(), bytes.begin() + kAfterHeader);
    tagged.insert(tagged.end(), std::begin(kSrgbChunk), std::end(kSrgbChunk));
    tagged.insert(tagged.end(), bytes.begin() + kAfterHeader, bytes.end());
    return tagged;
}

}  // namespace

ResultText decodePng(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out) {
    PngExtras extras = readExtras(bytes);
    // Only a file whose header libpng read whole is said to be untagged.
    std::vector<std::uint8_t> tagged;
    if (extras.untaggedDeep) {
        tagged = taggedSrgb(bytes);
        bytes = tagged;
    }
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
    SrgbConversion conversion;
    if (conversion.useIcc(extras.icc.data(), extras.icc.size())) conversion.convert(out);
    orientUpright(out, extras.orientation);
    return "OK";
}

}  // namespace mv
