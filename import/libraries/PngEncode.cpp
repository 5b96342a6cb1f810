/*
 * Writes 8-bit gray or palette pictures as PNG files into a byte vector. Both encoders clear the
 * vector, point libpng's output at it through appendPng, then write header, rows and end in that
 * order. A libpng failure jumps back to the setjmp branch, which frees the structs, empties the
 * vector and returns false, so no partial file is left behind.
 */
#include <png.h>

#include <cstring>

#include "import/Decoded.h"

namespace mv {
namespace {

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed explicitly because libpng replaces a null flush function with its own, which treats the
// output pointer as a FILE.
void flushNothing(png_structp) {}

}  // namespace

// Expects width * height gray bytes with no padding between rows. A zero width or height is
// rejected by libpng's header check and ends in false.
bool encodeGrayPng(const std::uint8_t* grays, int width, int height,
                   std::vector<std::uint8_t>& out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // libpng reports its failures by jumping here; none can come from memory output but a full one.
    if (!info || setjmp(png_jmpbuf(png))) {
        // Reached both when the info struct could not be made and after a jump, hence the test for
        // null.
        png_destroy_write_struct(&png, info ? &info : nullptr);
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, appendPng, flushNothing);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, grays + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Enlarges each index to a block of scale x scale pixels. Rows of indices start stride bytes
// apart, rgb holds three bytes per colour, and each index must be below colours.
bool encodePalettePng(const std::uint8_t* indices, int stride, int width, int height, int scale,
                      const std::uint8_t* rgb, int colours, std::vector<std::uint8_t>& out) {
    out.clear();
    // An 8-bit index can address at most 256 palette entries.
    if (colours < 1 || colours > 256 || scale < 1) return false;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(scale));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, appendPng, flushNothing);
    png_set_compression_level(png, 6);
    // An enlarged row repeats the one above it: "up" makes it zeros, which deflate to nothing.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width * scale),
                 static_cast<png_uint_32>(height * scale), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(static_cast<std::size_t>(colours));
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
    png_set_PLTE(png, info, palette.data(), colours);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source =
            indices + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        std::uint8_t* p = row.data();
        // At scale 3, the indices 5, 7 become 5 5 5 7 7 7; the finished row is then written three
        // times.
        for (int x = 0; x < width; ++x, p += scale)
            std::memset(p, source[x], static_cast<std::size_t>(scale));
        for (int copy = 0; copy < scale; ++copy) png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace mv
