// Small picture files made by the tests, and what the screen shows of a dialog.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/SimCore.h"
#include "tests/support/Support.h"

namespace mv::test {

struct Colour {
    std::uint8_t blue = 0, green = 0, red = 0, unused = 0;
};

// A paletted BMP with a bottom-up pixel array; the colour table directly
// follows the header, the pixels directly follow the table.
struct BmpLayout {
    int width = 1;
    int height = 1;
    int bitsPerPixel = 8;
    std::vector<Colour> colours;
    std::vector<int> indices;  // top row first, width x height
    std::uint32_t headerSize = 40;
    std::uint8_t rowFill = 0xA5;  // the bits after a row's last pixel
};

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 2 && at + i < b.size(); ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::vector<std::uint8_t> makeBmp(const BmpLayout& s) {
    std::size_t tableStart = 14 + s.headerSize;
    std::size_t pixelOffset = tableStart + 4 * s.colours.size();
    std::size_t stride = (static_cast<std::size_t>(s.width) * s.bitsPerPixel + 31) / 32 * 4;
    std::vector<std::uint8_t> b(pixelOffset + stride * s.height, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, static_cast<std::uint32_t>(pixelOffset));
    put32(b, 14, s.headerSize);
    put32(b, 18, static_cast<std::uint32_t>(s.width));
    put32(b, 22, static_cast<std::uint32_t>(s.height));
    put16(b, 26, 1);
    put16(b, 28, static_cast<std::uint32_t>(s.bitsPerPixel));
    put32(b, 46, static_cast<std::uint32_t>(s.colours.size()));
    for (std::size_t i = 0; i < s.colours.size(); ++i) {
        const Colour& c = s.colours[i];
        std::uint8_t* e = &b[tableStart + 4 * i];
        e[0] = c.blue;
        e[1] = c.green;
        e[2] = c.red;
        e[3] = c.unused;
    }
    for (int fileRow = 0; fileRow < s.height; ++fileRow) {
        int row = s.height - 1 - fileRow;
        std::uint8_t* out = &b[pixelOffset + fileRow * stride];
        std::fill(out, out + stride, s.rowFill);
        for (int c = 0; c < s.width; ++c) {
            int index = s.indices[static_cast<std::size_t>(row * s.width + c)];
            for (int k = 0; k < s.bitsPerPixel; ++k) {
                std::size_t bit = static_cast<std::size_t>(c) * s.bitsPerPixel + k;
                std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
                if ((index >> (s.bitsPerPixel - 1 - k)) & 1)
                    out[bit / 8] |= mask;
                else
                    out[bit / 8] &= static_cast<std::uint8_t>(~mask);
            }
        }
    }
    return b;
}

// The gray a colour-table entry stands for: the mean of the three colours,
// with 1 (the preview's red) moved to 2.
inline std::uint8_t grayOf(const Colour& c) {
    int mean = (c.blue + c.green + c.red) / 3;
    return static_cast<std::uint8_t>(mean == 1 ? 2 : mean);
}

// The number of alert beeps (220 Hz) the speaker played.
inline int beeps(const sim::SimSpeaker& speaker) {
    int n = 0;
    for (const sim::Tone& t : speaker.tones) n += t.hertz == 220 ? 1 : 0;
    return n;
}

}  // namespace mv::test
