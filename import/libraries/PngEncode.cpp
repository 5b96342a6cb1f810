/*
 * Writes 8-bit gray pixels as a PNG into a byte vector. libpng gets the vector as its output
 * pointer and appends its output through a callback; a failure inside libpng jumps back into the
 * encoder, which frees the structs and leaves the vector empty.
 */
#include <png.h>

#include "import/Decoded.h"

namespace mv {
namespace {

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Given as a real function because for a null one libpng puts in its own flush, which takes the
// output pointer for a FILE.
void flushNothing(png_structp) {}

}  // namespace

bool encodeGrayPng(const std::uint8_t* grays, int width, int height,
                   std::vector<std::uint8_t>& out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // libpng reports its failures by jumping here; none can come from memory output but a full one.
    if (!info || setjmp(png_jmpbuf(png))) {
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
    // Rows lie without padding, so grays must hold width * height bytes.
    for (int y = 0; y < height; ++y)
        png_write_row(png, grays + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace mv
