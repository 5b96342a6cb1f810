// Reading BIN files back: the bit stream decoder and the whole file to levels,
// for checking a file without a calculator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace mv {

// What a stream read found; `error` is empty when every data bit was read.
struct StreamRead {
    std::size_t bitsUsed = 0;        // stream bits read, the colour bit included
    bool lastCodeContinues = false;  // the last code was the 73-bit "same colour" one
    std::size_t dataBits = 0;        // data bits delivered before an error
    std::string error;
};

// Reads `dataBits` data bits from the stream in bytes[0, size): a colour bit
// (1: the data begins with 0 bits), then codes 1b (1-2 bits), 01vvv (3-10) and
// 00vvvvvv (11-73; 63 keeps the colour). `out` takes the bits 8 to a byte,
// highest first, and must hold (dataBits + 7) / 8 bytes.
StreamRead readBitStream(const std::uint8_t* bytes, std::size_t size, std::size_t dataBits,
                         std::uint8_t* out);

enum class BinLayout { plain, planes, rows };

struct DecodedBin {
    int width = 0;
    int height = 0;
    int levelCount = 0;
    BinLayout layout = BinLayout::plain;
    std::vector<std::uint8_t> levels;  // width x height, row by row; 0 is the darkest
};

// The levels of every pixel of a BIN file as the writer lays it out; "OK", or
// what is wrong and where (the byte position in the file).
ResultText decodeBin(const std::vector<std::uint8_t>& file, DecodedBin& bin);

}  // namespace mv
