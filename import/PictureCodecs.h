// The decoders (and the one encoder) that need the imaging libraries live in
// modules, one per library, each loaded the first time a picture needs it: a
// JPEG maps libjpeg and Little CMS, never libtiff.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "import/Decoded.h"

namespace mv {

// What the modules export. Each module's table sets its own entries only.
struct PictureCodecs {
    ResultText (*png)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&, int&, int&,
                      RowSink*) = nullptr;
    ResultText (*jpeg)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&, int&, int&,
                       RowSink*) = nullptr;
    ResultText (*gif)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&, int&, int&,
                      RowSink*) = nullptr;
    ResultText (*webp)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&, int&, int&,
                       RowSink*) = nullptr;
    ResultText (*tiff)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&, int&, int&,
                       RowSink*) = nullptr;
    ResultText (*heif)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&, int&, int&,
                       RowSink*) = nullptr;
    ResultText (*jxl)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&, int&, int&,
                      RowSink*) = nullptr;
    // An 8-bit gray PNG of width x height from row-major grays; false when libpng fails.
    bool (*grayPng)(const std::uint8_t* grays, int width, int height,
                    std::vector<std::uint8_t>& out) = nullptr;
    // As encodePalettePng().
    bool (*palettePng)(const std::uint8_t* indices, int stride, int width, int height, int scale,
                       const std::uint8_t* rgb, int colours,
                       std::vector<std::uint8_t>& out) = nullptr;
    ResultText (*pngRows)(PictureInput, const DecodeLimits&, int&, int&, RowSink&) = nullptr;
    ResultText (*gifRows)(PictureInput, const DecodeLimits&, int&, int&, RowSink&) = nullptr;
    ResultText (*tiffRows)(PictureInput, const DecodeLimits&, int&, int&, RowSink&) = nullptr;
};

// One module each. PNG holds the PNG writer too; every module of a format that carries
// colour profiles holds Little CMS; HEIF reads HEIC and AVIF.
enum class PictureLibrary { png, jpeg, gif, webp, tiff, heif, jxl };
inline constexpr int kPictureLibraryCount = 7;

struct PictureModule {
    const char* format;  // begins the refusal when the module cannot be loaded
    const char* file;
    const char* entry;
};

inline constexpr PictureModule kPictureModules[kPictureLibraryCount] = {
    {"PNG", "morvane-png.so", "mv_png_codecs"},     {"JPEG", "morvane-jpeg.so", "mv_jpeg_codecs"},
    {"GIF", "morvane-gif.so", "mv_gif_codecs"},     {"WebP", "morvane-webp.so", "mv_webp_codecs"},
    {"TIFF", "morvane-tiff.so", "mv_tiff_codecs"},  {"HEIF", "morvane-heif.so", "mv_heif_codecs"},
    {"JPEG XL", "morvane-jxl.so", "mv_jxl_codecs"},
};

inline const PictureModule& pictureModule(PictureLibrary library) {
    return kPictureModules[static_cast<int>(library)];
}

// The source's table for the library: the linked-in one, else the library's module,
// loaded on the first call; null when it cannot be loaded, with `failure` saying why
// ("JPEG: picture library not available: ..."), begun with `format` in place of the
// module's own name when one is given.
const PictureCodecs* pictureCodecs(PictureCodecsSource source, PictureLibrary library,
                                   ResultText& failure, const char* format = nullptr);

}  // namespace mv

// The modules' exports, one in each.
extern "C" const mv::PictureCodecs* mv_png_codecs();
extern "C" const mv::PictureCodecs* mv_jpeg_codecs();
extern "C" const mv::PictureCodecs* mv_gif_codecs();
extern "C" const mv::PictureCodecs* mv_webp_codecs();
extern "C" const mv::PictureCodecs* mv_tiff_codecs();
extern "C" const mv::PictureCodecs* mv_heif_codecs();
extern "C" const mv::PictureCodecs* mv_jxl_codecs();
