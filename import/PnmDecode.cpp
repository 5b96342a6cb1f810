/*
 * Decodes the PNM kinds P1 to P6, text and binary, into RGBA rows passed to a RowSink from top to
 * bottom. Both entry points run pnmRows: one widens the limits for streaming and uses the caller's
 * sink, the other gathers the rows into a whole image. Header fields and text samples go through
 * PnmReader, while binary rows are read in bulk from the same InputBytes, so the read position
 * must stand exactly at the first sample when the rows begin. A failure midway returns after
 * earlier rows have already reached the sink.
 */
#include <algorithm>
#include <cctype>
#include <vector>

#include "import/Decoded.h"
#include "import/InputBytes.h"

namespace mv {
namespace {

struct PnmReader {
    InputBytes& in;

    void skipBlanks() {
        for (int b = in.peek(); b >= 0; b = in.peek()) {
            // The newline that ends a comment is left unread here; the next turn of the loop takes
            // it as a blank.
            if (b == '#') {
                while (b >= 0 && b != '\n') in.next(), b = in.peek();
            } else if (std::isspace(b)) {
                in.next();
            } else {
                break;
            }
        }
    }
    // Leaves the character after the last digit unread. The bound is tested after each digit, so a
    // long run of digits fails early and never overflows 64 bits.
    bool number(std::uint64_t& value, std::uint64_t most) {
        skipBlanks();
        if (in.peek() < 0 || !std::isdigit(in.peek())) return false;
        value = 0;
        while (in.peek() >= 0 && std::isdigit(in.peek())) {
            value = value * 10 + static_cast<std::uint64_t>(in.next() - '0');
            if (value > most) return false;
        }
        return true;
    }
};

// The rows into the sink as they are read; the size is checked against `limits` as given.
ResultText pnmRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                   int& sourceHeight, RowSink& sink) {
    InputBytes bytes(input);
    const int p = bytes.next();
    const int digit = bytes.next();
    if (p != 'P' || digit < '1' || digit > '6' || bytes.peek() < 0) return "PNM: not a valid file";
    int kind = digit - '0';
    bool bitmap = kind == 1 || kind == 4;
    bool colour = kind == 3 || kind == 6;
    bool binary = kind >= 4;
    PnmReader in{bytes};
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t maxval = 1;
    if (!in.number(width, 1u << 30) || !in.number(height, 1u << 30)) return "PNM: damaged header";
    // A bitmap has no maxval field, so it keeps 1; asking for one would eat its first samples.
    if (!bitmap && (!in.number(maxval, 65535) || maxval == 0)) return "PNM: damaged header";
    if (ResultText r = sizeRefusal(width, height, limits); !r.empty()) return r;
    // Exactly one byte is taken, because a sample may itself have the value of a blank or of '#'.
    if (binary) bytes.next();  // the single blank after the header
    sourceWidth = static_cast<int>(width);
    sourceHeight = static_cast<int>(height);
    sink.begin(sourceWidth, sourceHeight, sourceWidth, sourceHeight);
    int channels = colour ? 3 : 1;
    std::size_t sampleBytes = maxval > 255 ? 2 : 1;
    // The fill with 255 below supplies the alpha, as the pixel loop writes only the three colour
    // bytes.
    std::vector<std::uint8_t> row(width * 4);
    // A bitmap's rows are whole bytes; a binary row of samples is read at once.
    std::vector<std::uint8_t> stored(kind == 4 ? (width + 7) / 8
                                     : binary  ? width * channels * sampleBytes
                                               : 0);
    for (std::uint64_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 255);
        const std::size_t got = bytes.read(stored.data(), stored.size());
        std::size_t at = 0;
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint8_t* px = &row[x * 4];
            for (int k = 0; k < channels; ++k) {
                std::uint64_t v = 0;
                if (kind == 4) {
                    if (x / 8 >= got) return "PNM: file cut short";
                    // The leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5.
                    v = (stored[x / 8] >> (7 - x % 8)) & 1;
                } else if (binary) {
                    if (at + sampleBytes > got) return "PNM: file cut short";
                    v = sampleBytes == 2 ? (std::uint64_t{stored[at]} << 8 | stored[at + 1])
                                         : stored[at];
                    at += sampleBytes;
                } else if (kind == 1) {
                    // The digits of a P1 file may stand without blanks between them, so number()
                    // would take "1011" as one sample instead of four.
                    in.skipBlanks();
                    const int b = bytes.peek();
                    if (b != '0' && b != '1') return "PNM: file cut short";
                    v = static_cast<std::uint64_t>(bytes.next() - '0');
                } else if (!in.number(v, 65535)) {
                    return "PNM: file cut short";
                }
                // A set bit is black. Other samples are capped at maxval and rounded to the
                // nearest level: 1 of 4 gives (255 + 2) / 4 = 64.
                std::uint8_t level = bitmap
                                         ? static_cast<std::uint8_t>(v ? 0 : 255)
                                         : static_cast<std::uint8_t>(
                                               (std::min(v, maxval) * 255 + maxval / 2) / maxval);
                if (colour) {
                    px[k] = level;
                } else {
                    px[0] = px[1] = px[2] = level;
                }
            }
        }
        sink.row(row.data());
    }
    return "OK";
}

}  // namespace

ResultText decodePnmRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                         int& sourceHeight, RowSink& sink) {
    return pnmRows(input, streamedLimits(limits), sourceWidth, sourceHeight, sink);
}

ResultText decodePnm(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out) {
    MemoryInput memory{bytes};
    WholeImageSink whole(out);
    int width = 0;
    int height = 0;
    return pnmRows(memory.input(), limits, width, height, whole);
}

}  // namespace mv
