// The decoders (and the one encoder) that need the imaging libraries live in
// a module of their own, loaded the first time a picture needs one of them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "import/Decoded.h"

namespace mv {

struct PictureCodecs {
    ResultText (*png)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&);
    ResultText (*jpeg)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&, int&, int&);
    ResultText (*gif)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&);
    ResultText (*webp)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&);
    ResultText (*tiff)(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage&);
    // An 8-bit gray PNG of width x height from row-major grays; false when libpng fails.
    bool (*grayPng)(const std::uint8_t* grays, int width, int height,
                    std::vector<std::uint8_t>& out);
};

inline constexpr const char* kPictureModule = "morvane-pictures.so";
inline constexpr const char* kPictureModuleEntry = "mv_picture_codecs";

// The module's table, loaded on the first call; null when it cannot be loaded,
// with `failure` saying why ("picture libraries not available: ...").
const PictureCodecs* pictureCodecs(ResultText& failure);

// Puts a table linked into the program in place of the module (the fuzzer's way).
void usePictureCodecs(const PictureCodecs* codecs);

}  // namespace mv

// The module's one export.
extern "C" const mv::PictureCodecs* mv_picture_codecs();
