// The JPEG decoder's fast way for a shrink of 1/8: baseline Huffman files whose
// one scan holds every component, decoded in parallel where the data is large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "import/Decoded.h"

struct jpeg_decompress_struct;

namespace mv {

struct JpegEighthOptions {
    int threads = 0;  // 0: one a core
    // Less entropy-coded data than this is decoded on the calling thread alone;
    // more is cut in pieces of at least leastBytesPerPiece, one a thread.
    std::size_t leastBytesForThreads = 1024 * 1024;
    std::size_t leastBytesPerPiece = 64 * 1024;
    // Where a guessed piece notes block starts for the exact pass to meet: each of
    // its first denseMarks blocks, then every markEvery-th.
    long denseMarks = 1024;
    long markEvery = 64;
};

// What the decode did, for the tests.
struct JpegEighthStats {
    int pieces = 0;        // parts of the data decoded at the same time
    int adopted = 0;       // pieces whose guessed decode was taken over by the exact one
    long exactBlocks = 0;  // blocks the exact pass decoded itself after piece 0
};

// After jpeg_read_header from memory: when the file is one this reads, puts in `out`
// what libjpeg makes of it at scale 1/8 (RGBA) and returns true. False otherwise,
// with `out` untouched and cinfo as it was, so that libjpeg reads the file instead.
bool decodeJpegEighth(jpeg_decompress_struct& cinfo, const JpegEighthOptions& options,
                      RgbaImage& out, JpegEighthStats* stats = nullptr);

// The same from a whole file; reads the header itself.
bool decodeJpegEighth(std::span<const std::uint8_t> bytes, const JpegEighthOptions& options,
                      RgbaImage& out, JpegEighthStats* stats = nullptr);

}  // namespace mv
