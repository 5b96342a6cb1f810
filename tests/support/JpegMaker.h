// JPEG files written by libjpeg for the tests and the benchmarks: the layouts cameras
// write (4:2:0, progressive) and scan scripts of the caller's choosing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "import/libraries/JpegErrors.h"

namespace mv::test {

struct JpegRecipe {
    int width = 64;
    int height = 48;
    int components = 3;  // 1: gray; 3: RGB pixels, YCbCr in the file
    int hSampling = 2;   // the luma's; 2x2 is 4:2:0, 1x1 is 4:4:4
    int vSampling = 2;
    int quality = 90;
    bool progressive = false;                    // libjpeg's own progression
    std::span<const jpeg_scan_info> scans = {};  // a script of the caller's, when not empty
    unsigned restartRows = 0;                    // a restart marker every this many MCU rows
};

// width x height x components samples, row-major: gradients, edges and a little noise,
// so that the coded data is of a photo's kind.
std::vector<std::uint8_t> photoLike(int width, int height, int components);

// The file libjpeg makes of the samples (width x height x components); empty on an error.
std::vector<std::uint8_t> makeJpeg(const JpegRecipe& recipe,
                                   const std::vector<std::uint8_t>& samples);

}  // namespace mv::test
