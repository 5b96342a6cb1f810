/*
 * Draws synthetic RGBA pictures, encodes them in memory as PNG, JPEG, GIF, WebP, TIFF or PNM, and
 * builds two ICC profiles with lcms2. The drawing functions return a TestImage, four bytes a pixel
 * in row-major order, and the writers convert its pixels to the samples their format takes. PNG,
 * GIF and TIFF output reaches a vector through callbacks, while libjpeg and libwebp fill a buffer
 * of their own that is copied and then freed. Palette PNG and GIF both get their indices from
 * colourTable. Encoder failures that the writers detect are thrown as std::runtime_error.
 */
#include "tests/support/PictureWriter.h"

#include <gif_lib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace mv::test {

// The pixels start as zeros, transparent black. Both sides are widened before the product, so a
// large picture does not overflow int.
TestImage::TestImage(int w, int h)
    : width(w), height(h), rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {}

void TestImage::set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::uint8_t* p = at(x, y);
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

TestImage solid(int width, int height, Rgb8 colour, std::uint8_t alpha) {
    TestImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.set(x, y, colour.r, colour.g, colour.b, alpha);
    return image;
}

// Row 0 has exactly the top colour and the last row exactly the bottom one. From 0 to 255 over 5
// rows, row 1 is 63.75, rounded to 64.
TestImage verticalGradient(int width, int height, Rgb8 top, Rgb8 bottom) {
    TestImage image(width, height);
    auto mix = [&](int from, int to, int y) {
        // A single row would divide by zero below, so it takes the top colour.
        if (height == 1) return static_cast<std::uint8_t>(from);
        return static_cast<std::uint8_t>(
            std::lround(from + (to - from) * static_cast<double>(y) / (height - 1)));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.set(x, y, mix(top.r, bottom.r, y), mix(top.g, bottom.g, y),
                      mix(top.b, bottom.b, y));
    return image;
}

// Adds two sine waves and some noise to a middle gray, differently for each channel. The seed
// shifts the waves and changes the noise, and equal arguments give equal pictures. The sum stays
// within 128 ± (55 + 35 + 20), that is 18 to 238, so the clamp only matters if these amplitudes
// grow.
TestImage plasma(int width, int height, unsigned seed) {
    TestImage image(width, height);
    const double phase = seed * 1.7;
    // Hashes position, channel and seed with wrapping unsigned arithmetic and keeps no state, so a
    // value does not depend on the order of the calls. The result lies between -20 and 20.
    auto noise = [seed](int x, int y, int channel) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                          static_cast<std::uint32_t>(y) * 19349663u ^
                          (seed * 3u + static_cast<std::uint32_t>(channel)) * 83492791u;
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        return static_cast<int>(h % 41) - 20;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t c[3];
            for (int k = 0; k < 3; ++k) {
                double v = 128 + 55 * std::sin(x * (0.031 + 0.007 * k) + phase + k) +
                           35 * std::sin(y * (0.043 - 0.005 * k) + x * 0.011 + 2 * phase) +
                           noise(x, y, k);
                c[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
            image.set(x, y, c[0], c[1], c[2]);
        }
    }
    return image;
}

// Even rows are white and odd rows black, so the top row is white and neighbouring rows differ by
// the full range.
TestImage horizontalLines(int width, int height) {
    TestImage image(width, height);
    for (int y = 0; y < height; ++y) {
        auto v = static_cast<std::uint8_t>(y % 2 == 0 ? 255 : 0);
        for (int x = 0; x < width; ++x) image.set(x, y, v, v, v);
    }
    return image;
}

// Needs at least one part. The result takes the height of the first, so no part may be shorter
// than that, and a taller one loses its lower rows.
TestImage sideBySide(const std::vector<TestImage>& parts) {
    int width = 0;
    for (const TestImage& p : parts) width += p.width;
    TestImage image(width, parts.front().height);
    int left = 0;
    for (const TestImage& p : parts) {
        for (int y = 0; y < image.height; ++y)
            std::memcpy(image.at(left, y), p.at(0, y), static_cast<std::size_t>(p.width) * 4);
        left += p.width;
    }
    return image;
}

// A quarter turn counter-clockwise, with the sides swapped. In a picture 4 wide, the top right
// pixel (3, 0) lands at (0, 0) and the top left one at (0, 3), the bottom of the first column.
TestImage turnedLeft(const TestImage& image) {
    TestImage out(image.height, image.width);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            std::memcpy(out.at(y, image.width - 1 - x), image.at(x, y), 4);
    return out;
}

// Uses the truncating mean the gray writers use, so its values match the samples they store: 10,
// 20, 31 gives 61 / 3 = 20. Alpha is left as it was.
TestImage grayOf(const TestImage& image) {
    TestImage out = image;
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        auto g = static_cast<std::uint8_t>((out.rgba[i] + out.rgba[i + 1] + out.rgba[i + 2]) / 3);
        out.rgba[i] = out.rgba[i + 1] = out.rgba[i + 2] = g;
    }
    return out;
}

namespace {

// The distinct colours of the pixels, in the order met, with each pixel's entry.
struct ColourTable {
    // A colour's place in this list is its palette index in the file.
    std::vector<std::uint32_t> colours;  // RGBA packed, red highest
    // One entry for each pixel, row-major: pixel (x, y) is at y * width + x.
    std::vector<int> indices;
};

// The bytes are widened to 32 bits first; as a plain int, a red of 128 or more would be shifted
// into the sign bit.
std::uint32_t packed(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The map remembers the index each colour got when first met, and emplace hands back the existing
// entry for a repeated one. Pixels red, blue, red give the colours red, blue and the indices 0, 1,
// 0.
ColourTable colourTable(const TestImage& image, bool alphaAsTransparent) {
    ColourTable table;
    std::map<std::uint32_t, int> seen;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        std::uint32_t c = packed(&image.rgba[i]);
        // GIF knows only opaque or transparent. Alpha below 128 turns the whole value into 0, so
        // transparent pixels share one entry whatever their colour was; the rest get alpha 255, so
        // opaque black is 0x000000FF and cannot be mistaken for it.
        if (alphaAsTransparent) c = (c & 0xFF) < 128 ? 0 : (c | 0xFF);
        auto [where, added] = seen.emplace(c, static_cast<int>(table.colours.size()));
        if (added) table.colours.push_back(c);
        table.indices.push_back(where->second);
    }
    // Both formats store an index in one byte, so a larger table could not be written.
    if (table.colours.size() > 256) throw std::runtime_error("more than 256 colours");
    return table;
}

// The pointer libpng keeps is the output vector that writePng registers; each call appends the
// next piece of the file.
void pngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

}  // namespace

// Collects the samples of all rows first, then writes header, colour information and pixels in
// that order. A palette picture has one index byte a pixel and ignores the gray and bitDepth
// options.
std::vector<std::uint8_t> writePng(const TestImage& image, const PngOptions& options) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports a failure by jumping back to this point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed");
    }
    png_set_write_fn(png, &out, pngWrite, nullptr);
    const int interlace = options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(image.height));
    if (options.palette) {
        // Alpha is kept exactly here, since a PNG palette can carry one for each entry. Two pixels
        // that differ in alpha alone therefore take two entries.
        ColourTable table = colourTable(image, false);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                     static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_PALETTE, interlace,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        std::vector<png_color> colours;
        std::vector<png_byte> alphas;
        for (std::uint32_t c : table.colours) {
            colours.push_back({static_cast<png_byte>(c >> 24), static_cast<png_byte>(c >> 16),
                               static_cast<png_byte>(c >> 8)});
            // The cast keeps the lowest byte, which is the alpha. This list runs parallel to the
            // colours, as the transparency chunk goes by palette index.
            alphas.push_back(static_cast<png_byte>(c));
        }
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
        if (options.alpha)
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                rows[static_cast<std::size_t>(y)].push_back(static_cast<std::uint8_t>(
                    table.indices[static_cast<std::size_t>(y * image.width + x)]));
    } else {
        // The rows below hold one or two bytes a sample, so this branch is meant for a bitDepth of
        // 8 or 16.
        const int type = (options.gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB) |
                         (options.alpha ? PNG_COLOR_MASK_ALPHA : 0);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                     static_cast<png_uint_32>(image.height), options.bitDepth, type, interlace,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        for (int y = 0; y < image.height; ++y) {
            std::vector<std::uint8_t>& row = rows[static_cast<std::size_t>(y)];
            for (int x = 0; x < image.width; ++x) {
                const std::uint8_t* p = image.at(x, y);
                // This pixel's samples in the order PNG stores them: gray or red, green, blue,
                // then alpha.
                std::vector<std::uint8_t> values;
                if (options.gray)
                    values.push_back(static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3));
                else
                    values.insert(values.end(), p, p + 3);
                if (options.alpha) values.push_back(p[3]);
                for (std::uint8_t v : values) {
                    // Writing the byte twice spreads 8 bits over the full 16-bit range: 0 stays 0,
                    // 0x80 becomes 0x8080 and 255 becomes 65535.
                    row.push_back(v);
                    if (options.bitDepth == 16) row.push_back(v);  // v * 257, big-endian
                }
            }
        }
    }
    // Said outright by default, as photo programs write it.
    if (options.colours == PngOptions::Colours::srgb)
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    else if (options.colours == PngOptions::Colours::gamma)
        png_set_gAMA(png, info, options.fileGamma);
    // Writes all that was set on info so far, so palette, transparency and colour information have
    // to be set before it.
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // These point into the rows, which must not be resized until png_write_image returns. That
    // call takes the whole picture at once and makes the Adam7 passes itself.
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace {

// The manager has to stay the first member: libjpeg only knows a pointer to it, and jpegFailed
// casts that pointer back to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. libjpeg does not expect this
// function to return, so it jumps to the setjmp in writeJpeg.
[[noreturn]] void jpegFailed(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

}  // namespace

// Converts and writes one row at a time into memory that libjpeg grows. Alpha is dropped in each
// colour mode, and gray wins when cmyk is set as well.
std::vector<std::uint8_t> writeJpeg(const TestImage& image, const JpegOptions& options) {
    jpeg_compress_struct cinfo{};
    JpegError error{};
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw std::runtime_error("libjpeg failed");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = options.gray ? 1 : options.cmyk ? 4 : 3;
    cinfo.in_color_space = options.gray ? JCS_GRAYSCALE : options.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // Set after jpeg_set_defaults, which would overwrite it. Only the first component changes and
    // the others stay at 1x1: factors of 2 and 2 on RGB input store the chroma at half size both
    // ways. Gray has no second component to relate to.
    if (!options.gray) {
        cinfo.comp_info[0].h_samp_factor = options.horizontalSampling;
        cinfo.comp_info[0].v_samp_factor = options.verticalSampling;
    }
    if (options.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // The profile goes into markers ahead of the image data, so it has to come after
    // jpeg_start_compress and before the first row.
    if (!options.iccProfile.empty())
        jpeg_write_icc_profile(&cinfo, options.iccProfile.data(),
                               static_cast<unsigned>(options.iccProfile.size()));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width * cinfo.input_components));
    // jpeg_write_scanlines advances next_scanline, which is what moves this loop on.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            std::uint8_t* o = &row[static_cast<std::size_t>(x * cinfo.input_components)];
            if (options.gray) {
                o[0] = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
            } else if (options.cmyk) {
                // Inverted: 255 is no ink. K takes what the three share.
                const std::uint8_t most = std::max({p[0], p[1], p[2]});
                // For the pixel 200, 100, 50 the largest value is 200 and k is 55. The stored
                // bytes are 255, 255 - 127 = 128, 255 - 191 = 64 and, for K, 200. Multiplying
                // back, 128 * 200 / 255 gives about 100 again.
                const int k = 255 - most;
                // In a black pixel the largest value is 0, which cannot be divided by; it gets no
                // coloured ink and leaves everything to K.
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<std::uint8_t>(most == 0 ? 255
                                                               : 255 - (most - p[c]) * 255 / most);
                o[3] = static_cast<std::uint8_t>(255 - k);
            } else {
                std::memcpy(o, p, 3);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // buffer and size hold the finished file only after this call, so the copy has to follow it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Only the byte at index 18 varies, and the cast keeps the low byte of the orientation. The block
// is 26 bytes long, a size withExifOrientation counts on being small.
std::vector<std::uint8_t> exifOrientationBlock(int orientation) {
    return {'I',
            'I',
            42,
            0,
            8,
            0,
            0,
            0,
            1,
            0,
            0x12,
            0x01,
            3,
            0,
            1,
            0,
            0,
            0,
            static_cast<std::uint8_t>(orientation),
            0,
            0,
            0,
            0,
            0,
            0,
            0};
}

// Puts an Exif segment directly behind the two bytes of the start marker, so the input must hold
// at least those. It works on its own copy of the file.
std::vector<std::uint8_t> withExifOrientation(std::vector<std::uint8_t> jpeg,
                                              std::uint8_t orientation) {
    const std::vector<std::uint8_t> block = exifOrientationBlock(orientation);
    // The length counts itself, the six bytes of the Exif name and the block, but not the marker:
    // 2 + 6 + 26 = 34. Its high byte is fixed at 0, so the sum has to stay below 256.
    std::vector<std::uint8_t> app1 = {
        0xFF, 0xE1, 0, static_cast<std::uint8_t>(2 + 6 + block.size()), 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), block.begin(), block.end());
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

namespace {

// UserData is the vector given to EGifOpen. giflib takes any count other than size for a failed
// write.
int gifWrite(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

}  // namespace

// Needs at least one frame; the first one sets the size of the canvas. Each frame is placed at the
// top left corner with a colour map of its own, so the limit of 256 colours holds for a frame, not
// for the file.
std::vector<std::uint8_t> writeGif(const std::vector<TestImage>& frames,
                                   const GifOptions& options) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    if (!gif) throw std::runtime_error("giflib failed to open");
    const TestImage& first = frames.front();
    // Closes the file before throwing, so that giflib's own memory is released on an error.
    auto check = [&](int status) {
        if (status == GIF_ERROR) {
            EGifCloseFile(gif, &error);
            throw std::runtime_error("giflib failed");
        }
    };
    // Selects GIF89a, the version that has the extension blocks used below. It must precede the
    // screen descriptor, because the signature is written along with that.
    EGifSetGifVersion(gif, true);
    check(EGifPutScreenDesc(gif, first.width, first.height, 8, 0, nullptr));
    // The loop block stands ahead of the first frame and applies to the whole animation; a single
    // picture does without it.
    if (frames.size() > 1) {
        const GifByteType loop[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        const GifByteType forever[] = {1, 0, 0};
        check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE));
        check(EGifPutExtensionBlock(gif, sizeof loop, loop));
        check(EGifPutExtensionBlock(gif, sizeof forever, forever));
        check(EGifPutExtensionTrailer(gif));
    }
    for (const TestImage& frame : frames) {
        ColourTable table = colourTable(frame, true);
        int transparent = -1;
        // colourTable gives the value 0 to transparent pixels alone and lists it once at most, so
        // there is one index to find or none.
        for (std::size_t i = 0; i < table.colours.size(); ++i)
            if (table.colours[i] == 0) transparent = static_cast<int>(i);
        // A GIF colour map has a power of two entries, at least 2. Five colours need 3 bits and a
        // map of 8, and no pixel refers to the spare ones.
        int bits = 1;
        while ((1u << bits) < table.colours.size()) ++bits;
        ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
        for (std::size_t i = 0; i < table.colours.size(); ++i) {
            std::uint32_t c = table.colours[i];
            map->Colors[i] = {static_cast<GifByteType>(c >> 24), static_cast<GifByteType>(c >> 16),
                              static_cast<GifByteType>(c >> 8)};
        }
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;
        // Counted in hundredths of a second.
        control.DelayTime = options.delay;
        control.TransparentColor = transparent < 0 ? NO_TRANSPARENT_COLOR : transparent;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        // A graphics control block applies to the image that follows it, so it goes before the
        // image descriptor.
        check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
        int status =
            EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, options.interlaced, map);
        // giflib keeps a copy of the map. Freeing ours before looking at the status avoids a leak
        // when check throws.
        GifFreeMapObject(map);
        check(status);
        // An interlaced frame's rows go in the order of its four passes.
        std::vector<int> order;
        // giflib writes lines in the order given and does not rearrange them. For a height of 10
        // the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        if (options.interlaced) {
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < frame.height; y += step) order.push_back(y);
        } else {
            for (int y = 0; y < frame.height; ++y) order.push_back(y);
        }
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
        // y stays the row in the picture, so interlacing changes the order of the lines and not
        // their content.
        for (int y : order) {
            for (int x = 0; x < frame.width; ++x)
                line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(
                    table.indices[static_cast<std::size_t>(y * frame.width + x)]);
            check(EGifPutLine(gif, line.data(), frame.width));
        }
    }
    // Closing writes the end of the file, so out is complete only from here on.
    if (EGifCloseFile(gif, &error) == GIF_ERROR) throw std::runtime_error("giflib failed");
    return out;
}

// The quality option counts for lossy files only. Even a lossless file may change the colour of
// fully transparent pixels, because libwebp's default settings do not preserve it. The encoder
// allocates data, which has to go back through WebPFree.
std::vector<std::uint8_t> writeWebp(const TestImage& image, const WebpOptions& options) {
    std::uint8_t* data = nullptr;
    const int stride = image.width * 4;
    const std::size_t size =
        options.lossless
            ? WebPEncodeLosslessRGBA(image.rgba.data(), image.width, image.height, stride, &data)
            : WebPEncodeRGBA(image.rgba.data(), image.width, image.height, stride, options.quality,
                             &data);
    if (size == 0) throw std::runtime_error("libwebp failed");
    std::vector<std::uint8_t> out(data, data + size);
    WebPFree(data);
    return out;
}

namespace {

// A TIFF written into memory: libtiff seeks back to patch offsets.
struct TiffMemory {
    std::vector<std::uint8_t> bytes;
    // Where the next write lands. It may lie before the end, to patch, or beyond it.
    toff_t position = 0;
};

// The client interface asks for a read function; this one reports that there is nothing to read.
tmsize_t tiffRead(thandle_t, void*, tmsize_t) {
    return 0;
}
// Grows the vector only when the write passes its end. With 100 bytes present, writing 4 at
// position 4 replaces them in place and the size stays 100; a gap left by seeking past the end is
// filled with zeros.
tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size) {
    auto* m = static_cast<TiffMemory*>(handle);
    const auto n = static_cast<std::size_t>(size);
    if (m->bytes.size() < m->position + n) m->bytes.resize(m->position + n);
    std::memcpy(m->bytes.data() + m->position, data, n);
    m->position += n;
    return size;
}
// Moves the position without growing the vector, which is left to the next write. toff_t is
// unsigned, so a negative offset wraps and the sum still comes out right.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<TiffMemory*>(handle);
    if (whence == SEEK_SET) m->position = offset;
    if (whence == SEEK_CUR) m->position += offset;
    if (whence == SEEK_END) m->position = m->bytes.size() + offset;
    return m->position;
}
// Nothing to release: the bytes belong to writeTiff, which returns them after the close.
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return static_cast<TiffMemory*>(handle)->bytes.size();
}

}  // namespace

std::vector<std::uint8_t> writeTiff(const TestImage& image, const TiffOptions& options) {
    TiffMemory memory;
    TIFF* tiff = TIFFClientOpen("memory", "w", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                tiffSize, nullptr, nullptr);
    if (!tiff) throw std::runtime_error("libtiff failed to open");
    // From 1 for plain gray to 4 for RGB with alpha; it also sets the distance between pixels in
    // the row buffer.
    const int samples = (options.gray ? 1 : 3) + (options.alpha ? 1 : 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 options.gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, options.compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(options.rowsPerStrip));
    if (options.alpha) {
        // Declares the additional sample as alpha that is not multiplied into the colours, since
        // the colours are stored unchanged.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width * samples));
    // A failed row ends the loop but does not throw yet, so the file is closed on both paths.
    bool written = true;
    for (int y = 0; y < image.height && written; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            std::uint8_t* o = &row[static_cast<std::size_t>(x * samples)];
            if (options.gray)
                *o++ = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
            else
                o = std::copy(p, p + 3, o);
            if (options.alpha) *o = p[3];
        }
        written = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    // Closing writes the directory and the last offsets through the callbacks. The bytes are not a
    // complete TIFF before that.
    TIFFClose(tiff);
    if (!written) throw std::runtime_error("libtiff failed");
    return memory.bytes;
}

// Writes the binary forms, where samples follow the header without separators, and drops alpha. A
// colour picture of 4 x 2 has the 11 header bytes "P6", "4 2" and "255", each with its line end,
// and then 24 bytes of samples.
std::vector<std::uint8_t> writePnm(const TestImage& image, bool gray) {
    const std::string header = std::string(gray ? "P5" : "P6") + "\n" +
                               std::to_string(image.width) + " " + std::to_string(image.height) +
                               "\n255\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        if (gray)
            out.push_back(static_cast<std::uint8_t>(
                (image.rgba[i] + image.rgba[i + 1] + image.rgba[i + 2]) / 3));
        else
            out.insert(out.end(), &image.rgba[i], &image.rgba[i] + 3);
    }
    return out;
}

// Builds an RGB profile with fixed primaries and a white point of 6504 K, in which all three
// channels follow the same power curve, so gamma is the only thing that varies.
std::vector<std::uint8_t> gammaProfile(double gamma) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copies of the curve by now. The three entries are one object, so
    // it is freed once.
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // Without a buffer this call only reports the size needed; the second one fills the vector.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

namespace {

// One grid point of the inks-to-Lab table: the inks (0: none) through the plain formula.
int swappedInksToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* toLab) {
    // Inks run from 0, none, to 65535, full. Black darkens all three channels by the same factor.
    const double black = 1 - in[3] / 65535.0;
    double rgb[3];
    // Index 2 - c swaps the roles of cyan and yellow: cyan takes away blue instead of red. Full
    // cyan alone gives RGB 1, 1, 0, which is yellow, so colours converted through this profile can
    // be told from a plain conversion.
    for (int c = 0; c < 3; ++c) rgb[2 - c] = (1 - in[c] / 65535.0) * black;
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(toLab), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    // A false result would stop the sampling.
    return TRUE;
}

}  // namespace

// Builds a CMYK output profile whose only conversion is a table from inks to Lab. swappedInksToLab
// is called for each of the 17^4 = 83521 grid points and goes through an sRGB to Lab transform,
// which must live until the sampling is done.
std::vector<std::uint8_t> swappingCmykProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    // The transform no longer needs the two profiles once it has been created.
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // lcms picks the form of the table by the profile's version, so this has to be set before the
    // tag is written.
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 4, 3, nullptr);
    // With flags of 0 the results are stored in the grid, which was allocated without any values.
    cmsStageSampleCLut16bit(grid, swappedInksToLab, toLab, 0);
    // The table's form wants curves on both sides of the grid: straight ones here.
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    // The stages run in the order inserted: ink curves, grid, Lab curves. The pipeline owns them
    // from then on, so cmsPipelineFree releases the grid too.
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // The profile stores a copy of the table, which is why the pipeline can be freed before the
    // profile is saved.
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(table);
    cmsDeleteTransform(toLab);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace mv::test
