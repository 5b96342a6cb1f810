#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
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

namespace {

// Rows the fit takes as libpng makes them: the simplified reader's transforms, asked for
// one by one, so that each row holds the bytes its whole picture would.
struct RowReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PictureInput input;
    std::vector<std::uint8_t> icc;
    int orientation = 1;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
    bool hasTrns = false;
    char message[64] = "";

    ~RowReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void keepMessage(png_structp png, png_const_charp text) {
    auto* reader = static_cast<RowReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "damaged");
    png_longjmp(png, 1);
}

// The same as the simplified reader's: libpng's wording for a file that ends too soon.
void readInputOrFail(png_structp png, png_bytep to, png_size_t n) {
    auto* in = static_cast<PictureInput*>(png_get_io_ptr(png));
    if (in->read(in->context, to, n) != n) png_error(png, "read beyond end of data");
}

// The header and the chunks before the pixels; false on damage, with the message kept.
bool readHeader(RowReader& r) {
    if (setjmp(png_jmpbuf(r.png)) != 0) return false;
    png_set_read_fn(r.png, &r.input, readInputOrFail);
    png_read_info(r.png, r.info);
    r.width = png_get_image_width(r.png, r.info);
    r.height = png_get_image_height(r.png, r.info);
    r.bitDepth = png_get_bit_depth(r.png, r.info);
    r.colourType = png_get_color_type(r.png, r.info);
    r.interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
    r.hasTrns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(r.png, r.info, &exifSize, &exif) && exif)
        r.orientation = exifOrientation(exif, exifSize);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profileSize) && profile)
        r.icc.assign(profile, profile + profileSize);
    return true;
}

// The gamma setup: 16-bit samples with a profile but no gAMA chunk read as linear light, as the
// simplified reader takes them; an untagged file (no gAMA, sRGB or iCCP) is sRGB by convention,
// as the whole-picture way reads it; the rows come out in sRGB.
void setGamma(png_structp png, png_infop info, int bitDepth) {
    const bool untagged =
        png_get_valid(png, info, PNG_INFO_gAMA | PNG_INFO_sRGB | PNG_INFO_iCCP) == 0;
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG,
                             bitDepth == 16 && !untagged ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
}
void setOutputGamma(png_structp png) {
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_GAMMA_sRGB);
}

// 8-bit RGBA rows, however the file stores them.
bool setTransforms(RowReader& r) {
    if (setjmp(png_jmpbuf(r.png)) != 0) return false;
    png_set_expand(r.png);
    if ((r.colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(r.png);
    setGamma(r.png, r.info, r.bitDepth);
    if (r.bitDepth == 16) png_set_scale_16(r.png);
    if (r.interlaced) png_set_interlace_handling(r.png);
    if ((r.colourType & PNG_COLOR_MASK_ALPHA) == 0 && !r.hasTrns)
        png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
    setOutputGamma(r.png);
    png_read_update_info(r.png, r.info);
    return png_get_rowbytes(r.png, r.info) == static_cast<png_size_t>(r.width) * 4;
}

bool readRows(RowReader& r, std::uint8_t* row, const SrgbConversion& conversion, RowSink& sink) {
    if (setjmp(png_jmpbuf(r.png)) != 0) return false;
    for (png_uint_32 y = 0; y < r.height; ++y) {
        png_read_row(r.png, row, nullptr);
        conversion.convert(row, r.width);
        sink.row(row);
    }
    return true;
}

// Of the passes over the picture, the rows in [top, top + count) into `band` (rows `width` x 4
// bytes apart), the others through `spare`; the last pass is left as soon as the band is whole.
bool readBand(RowReader& r, std::uint8_t* band, png_uint_32 top, png_uint_32 count,
              std::uint8_t* spare) {
    if (setjmp(png_jmpbuf(r.png)) != 0) return false;
    const int passes = png_set_interlace_handling(r.png);
    const std::size_t rowBytes = static_cast<std::size_t>(r.width) * 4;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < r.height; ++y) {
            const bool inBand = y >= top && y - top < count;
            png_read_row(r.png, inBand ? band + (y - top) * rowBytes : spare, nullptr);
            if (pass + 1 == passes && y + 1 == top + count) return true;
        }
    }
    return true;
}

ResultText pngFailure(const char* message) {
    return (std::string("PNG: ") + message).substr(0, 48);
}

}  // namespace

namespace {

// The reader made and the chunks before the pixels read; empty, or the failure.
ResultText openReader(RowReader& r, PictureInput input) {
    r.input = input;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, keepMessage,
                                   [](png_structp, png_const_charp) {});
    if (!r.png) return "PNG: out of memory";
    r.info = png_create_info_struct(r.png);
    if (!r.info) return "PNG: out of memory";
    if (!readHeader(r)) return pngFailure(r.message);
    if (!setTransforms(r)) return pngFailure(r.message[0] ? r.message : "damaged");
    return {};
}

// An interlaced picture is whole only after its last pass: it is read in bands of rows within
// mostBandBytes, the file decoded again from its start for each band after the first.
ResultText interlacedRows(std::unique_ptr<RowReader>& r, PictureInput input,
                          const DecodeLimits& limits, const SrgbConversion& conversion,
                          RowSink& sink) {
    const png_uint_32 width = r->width;
    const png_uint_32 height = r->height;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const auto bandRows = static_cast<png_uint_32>(
        std::clamp<std::uint64_t>(limits.mostBandBytes / rowBytes, 1, height));
    std::vector<std::uint8_t> band(rowBytes * bandRows);
    std::vector<std::uint8_t> spare(rowBytes);
    for (png_uint_32 top = 0; top < height; top += bandRows) {
        if (top > 0) {
            if (!input.seek(input.context, 0)) return "PNG: cannot be read";
            r = std::make_unique<RowReader>();
            if (ResultText failure = openReader(*r, input); !failure.empty()) return failure;
        }
        const png_uint_32 count = std::min(bandRows, height - top);
        if (!readBand(*r, band.data(), top, count, spare.data())) return pngFailure(r->message);
        for (png_uint_32 y = 0; y < count; ++y) {
            std::uint8_t* row = band.data() + y * rowBytes;
            conversion.convert(row, width);
            sink.row(row);
        }
    }
    return "OK";
}

}  // namespace

ResultText decodePngRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                         int& sourceHeight, RowSink& sink) {
    auto reader = std::make_unique<RowReader>();
    RowReader& r = *reader;
    r.input = input;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, keepMessage,
                                   [](png_structp, png_const_charp) {});
    if (!r.png) return "PNG: out of memory";
    r.info = png_create_info_struct(r.png);
    if (!r.info) return "PNG: out of memory";
    if (!readHeader(r)) return pngFailure(r.message);
    // A turned picture is upright only once whole, and an interlaced one whose file cannot be
    // read again is whole only after its last pass: both are decoded whole, within the
    // whole-picture limit. An interlaced one is read again for each band of rows, and so
    // kept within that limit too.
    if (r.orientation != 1 || (r.interlaced && !input.canSeek())) {
        ResultText refusal = wholeSizeRefusal(r.width, r.height, limits,
                                              r.interlaced ? "Interlaced PNG" : "Turned PNG");
        return refusal.empty() ? kDecodeWhole : refusal;
    }
    if (ResultText refusal = r.interlaced
                                 ? wholeSizeRefusal(r.width, r.height, limits, "Interlaced PNG")
                                 : sizeRefusal(r.width, r.height, streamedLimits(limits));
        !refusal.empty())
        return refusal;
    if (!setTransforms(r)) return pngFailure(r.message[0] ? r.message : "damaged");
    SrgbConversion conversion;
    conversion.useIcc(r.icc.data(), r.icc.size());
    sourceWidth = static_cast<int>(r.width);
    sourceHeight = static_cast<int>(r.height);
    sink.begin(sourceWidth, sourceHeight, sourceWidth, sourceHeight);
    if (r.interlaced) return interlacedRows(reader, input, limits, conversion, sink);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(r.width) * 4);
    if (!readRows(r, row.data(), conversion, sink)) return pngFailure(r.message);
    return "OK";
}

ResultText decodePng(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink) {
    if (sink) {
        MemoryInput memory{bytes};
        ResultText rows = decodePngRows(memory.input(), limits, sourceWidth, sourceHeight, *sink);
        if (rows != kDecodeWhole) return rows;
    }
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
    sourceWidth = out.width;
    sourceHeight = out.height;
    return "OK";
}

}  // namespace mv
