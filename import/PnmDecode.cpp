/*
 * Decodes the six PNM kinds, P1 to P6, from memory into RGBA pixels. decodePnm reads the header
 * numbers through PnmReader, has the size checked against the limits, and then turns each sample
 * into an 8-bit level. The reader's position is shared by header and samples, except that packed
 * bitmaps compute each byte's place from it and leave it still.
 */
#include <algorithm>
#include <cctype>

#include "import/Decoded.h"

namespace mv {
namespace {

struct PnmReader {
    std::span<const std::uint8_t> bytes;
    // Starts past the two magic bytes, which decodePnm has checked.
    std::size_t at = 2;

    void skipBlanks() {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (std::isspace(bytes[at])) {
                ++at;
            } else {
                break;
            }
        }
    }
    // Checking the limit after each digit keeps value at or below most before the next
    // multiplication, so a long run of digits cannot overflow. It fails when no digit follows the
    // blanks and comments.
    bool number(std::uint64_t& value, std::uint64_t most) {
        skipBlanks();
        if (at >= bytes.size() || !std::isdigit(bytes[at])) return false;
        value = 0;
        while (at < bytes.size() && std::isdigit(bytes[at])) {
            value = value * 10 + (bytes[at++] - '0');
            if (value > most) return false;
        }
        return true;
    }
};

}  // namespace

ResultText decodePnm(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out) {
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6')
        return "PNM: not a valid file";
    int kind = bytes[1] - '0';
    bool bitmap = kind == 1 || kind == 4;
    bool colour = kind == 3 || kind == 6;
    bool binary = kind >= 4;
    PnmReader in{bytes};
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t maxval = 1;
    if (!in.number(width, 1u << 30) || !in.number(height, 1u << 30)) return "PNM: damaged header";
    if (!bitmap && (!in.number(maxval, 65535) || maxval == 0)) return "PNM: damaged header";
    // Comes before the allocation, so a header claiming a huge size costs no memory. With both
    // sides at most 2^30, the byte count of at most 2^62 still fits 64 bits.
    if (ResultText r = sizeRefusal(width, height, limits); !r.empty()) return r;
    // Skipping blanks here would be wrong: the first sample bytes may themselves equal a space or
    // '#'.
    if (binary) ++in.at;  // the single blank after the header
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.assign(width * height * 4, 255);
    int channels = colour ? 3 : 1;
    std::size_t sampleBytes = maxval > 255 ? 2 : 1;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint8_t* p = &out.pixels[(y * width + x) * 4];
            for (int k = 0; k < channels; ++k) {
                std::uint64_t v = 0;
                if (kind == 4) {
                    // Rows are padded to whole bytes, highest bit first: at width 10 a row takes 2
                    // bytes, and x = 9 is bit 6 of the second.
                    std::size_t at = in.at + y * ((width + 7) / 8) + x / 8;
                    if (at >= bytes.size()) return "PNM: file cut short";
                    v = (bytes[at] >> (7 - x % 8)) & 1;
                } else if (binary) {
                    if (in.at + sampleBytes > bytes.size()) return "PNM: file cut short";
                    v = sampleBytes == 2 ? (std::uint64_t{bytes[in.at]} << 8 | bytes[in.at + 1])
                                         : bytes[in.at];
                    in.at += sampleBytes;
                } else if (kind == 1) {
                    // Plain bitmap digits are taken one at a time because they may stand without
                    // blanks between them, as in "0110".
                    in.skipBlanks();
                    if (in.at >= bytes.size() || (bytes[in.at] != '0' && bytes[in.at] != '1'))
                        return "PNM: file cut short";
                    v = bytes[in.at++] - '0';
                } else if (!in.number(v, 65535)) {
                    return "PNM: file cut short";
                }
                // A set bitmap bit is black. Other samples are capped at maxval and scaled with
                // rounding: 1 of 4 gives (255 + 2) / 4 = 64.
                std::uint8_t level = bitmap
                                         ? static_cast<std::uint8_t>(v ? 0 : 255)
                                         : static_cast<std::uint8_t>(
                                               (std::min(v, maxval) * 255 + maxval / 2) / maxval);
                if (colour) {
                    p[k] = level;
                } else {
                    p[0] = p[1] = p[2] = level;
                }
            }
        }
    }
    return "OK";
}

}  // namespace mv
