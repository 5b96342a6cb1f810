/*
 * Draws photo-like samples and has libjpeg compress them in memory. photoLike fills a row-major
 * buffer; makeJpeg hands such a buffer to encode, which sets up libjpeg from the recipe and feeds
 * it one row at a time. A libjpeg error jumps back into encode, which then returns false, and
 * makeJpeg turns that into an empty vector.
 */
#include "tests/support/JpegMaker.h"

#include <algorithm>
#include <cstdlib>

namespace mv::test {

std::vector<std::uint8_t> photoLike(int width, int height, int components) {
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height * components);
    // The fixed seed gives the same samples for the same arguments on each run.
    std::uint32_t noise = 12345;
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Tiles of 37 by 23 pixels gain 0 or 48 in turn, which makes the hard edges.
            const int edge = ((x / 37 + y / 23) % 2) * 48;
            for (int c = 0; c < components; ++c) {
                // For component 0 the ramp nears 160 + 120; with 48 of edge and up to 15 of noise
                // it can pass 255, hence the clamp.
                const int ramp = (x * (160 + 40 * c)) / width + (y * (120 - 30 * c)) / height;
                samples[at++] = static_cast<std::uint8_t>(
                    std::min(255, ramp + edge + static_cast<int>(noise >> 28)));
            }
        }
    }
    return samples;
}

namespace {

// Kept apart from makeJpeg so that the buffer libjpeg writes lives outside the jump.
bool encode(const JpegRecipe& recipe, const std::vector<std::uint8_t>& samples,
            unsigned char*& buffer, unsigned long& size) {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    cinfo.err = useJpegErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(recipe.width);
    cinfo.image_height = static_cast<JDIMENSION>(recipe.height);
    cinfo.input_components = recipe.components;
    cinfo.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, recipe.quality, TRUE);
    // This has to follow jpeg_set_defaults, which resets the factors. The other components keep
    // 1x1, so 2x2 here halves the chroma both ways.
    cinfo.comp_info[0].h_samp_factor = recipe.hSampling;
    cinfo.comp_info[0].v_samp_factor = recipe.vSampling;
    cinfo.restart_in_rows = static_cast<int>(recipe.restartRows);
    if (recipe.progressive) jpeg_simple_progression(&cinfo);
    // Set after the progression call, so a script of the caller's replaces libjpeg's own.
    if (!recipe.scans.empty()) {
        cinfo.scan_info = recipe.scans.data();
        cinfo.num_scans = static_cast<int>(recipe.scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(recipe.width) * recipe.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::vector<std::uint8_t> makeJpeg(const JpegRecipe& recipe,
                                   const std::vector<std::uint8_t>& samples) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> file;
    if (encode(recipe, samples, buffer, size)) file.assign(buffer, buffer + size);
    std::free(buffer);
    return file;
}

}  // namespace mv::test
