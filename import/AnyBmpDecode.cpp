// Every kind of BMP the exact reader refuses: the 12-byte header, 16/24/32 bits,
// bit fields, RLE4/RLE8, top-down rows, any size; embedded PNG and JPEG too.
#include <algorithm>
#include <bit>

#include "import/Decoded.h"
#include "import/PictureCodecs.h"
#include "import/Readers.h"

namespace mv {
namespace {

std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 2 <= b.size() ? std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 : 0;
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 4 <= b.size() ? u16(b, at) | u16(b, at + 2) << 16 : 0;
}

// One channel from a bit-field mask, scaled to 0-255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t most = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        most = m >> shift;
    }
    std::uint8_t of(std::uint32_t pixel) const {
        if (!mask) return 0;
        std::uint64_t v = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + most / 2) / most);
    }
};

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
};

}  // namespace

ResultText decodeAnyBmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                        RgbaImage& out, PictureCodecsSource source) {
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') return "Not a BMP !";
    std::uint32_t pixelOffset = u32(bytes, 10);
    std::uint32_t headerSize = u32(bytes, 14);
    bool core = headerSize == 12;
    if (!core && headerSize < 40) return "BMP: unknown header";
    std::int64_t width = core ? u16(bytes, 18) : static_cast<std::int32_t>(u32(bytes, 18));
    std::int64_t height = core ? static_cast<std::int16_t>(u16(bytes, 20))
                               : static_cast<std::int32_t>(u32(bytes, 22));
    unsigned bits = core ? u16(bytes, 24) : u16(bytes, 28);
    std::uint32_t compression = core ? 0 : u32(bytes, 30);
    std::uint32_t coloursUsed = core ? 0 : u32(bytes, 46);
    bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0) return "Picture too small !";
    if (ResultText r = sizeRefusal(static_cast<std::uint64_t>(width),
                                   static_cast<std::uint64_t>(height), limits);
        !r.empty())
        return r;

    // A PNG or JPEG stored whole as the pixel data.
    if (compression == 4 || compression == 5) {
        if (pixelOffset >= bytes.size()) return "BMP: pixel data missing";
        std::span<const std::uint8_t> inner = bytes.subspan(pixelOffset);
        int w = 0;
        int h = 0;
        ResultText failure;
        const PictureCodecs* codecs = pictureCodecs(
            source, compression == 5 ? PictureLibrary::png : PictureLibrary::jpeg, failure);
        if (!codecs) return failure;
        return compression == 5 ? codecs->png(inner, limits, out, w, h, nullptr)
                                : codecs->jpeg(inner, limits, out, w, h, nullptr);
    }
    bool rle = compression == 1 || compression == 2;
    bool fields = compression == 3 || compression == 6;
    if (compression > 6 || (compression == 1 && bits != 8) || (compression == 2 && bits != 4) ||
        (fields && bits != 16 && bits != 32))
        return "BMP: unknown compression";
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "BMP: unknown bit depth";
    if (rle && topDown) return "BMP: top-down RLE is invalid";

    std::vector<Colour> palette;
    if (bits <= 8) {
        std::size_t entry = core ? 3 : 4;
        std::size_t count = coloursUsed ? std::min<std::uint32_t>(coloursUsed, 256) : 1u << bits;
        std::size_t at = 14 + std::size_t{headerSize};
        for (std::size_t i = 0; i < count && at + entry <= bytes.size(); ++i, at += entry)
            palette.push_back({bytes[at + 2], bytes[at + 1], bytes[at]});
    }
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (fields) {
        std::size_t at = headerSize >= 52 ? 54 : 14 + std::size_t{headerSize};
        for (int k = 0; k < (compression == 6 || headerSize >= 56 ? 4 : 3); ++k)
            masks[k] = u32(bytes, at + 4 * k);
    } else if (bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bits == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.assign(static_cast<std::size_t>(width * height) * 4, 0);
    auto put = [&](std::int64_t x, std::int64_t fileRow, Colour c, std::uint8_t a) {
        if (x < 0 || x >= width || fileRow < 0 || fileRow >= height) return;
        std::int64_t y = topDown ? fileRow : height - 1 - fileRow;
        std::uint8_t* p = &out.pixels[static_cast<std::size_t>(y * width + x) * 4];
        p[0] = c.red, p[1] = c.green, p[2] = c.blue, p[3] = a;
    };
    // A missing colour entry reads as the exact reader's gray for it.
    auto indexed = [&](unsigned index) {
        return index < palette.size()
                   ? palette[index]
                   : Colour{kMissingColourGray, kMissingColourGray, kMissingColourGray};
    };
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    if (rle) {
        // Pixels the stream skips keep colour 0, as a cut file's do.
        for (std::int64_t r = 0; r < height; ++r)
            for (std::int64_t c = 0; c < width; ++c) put(c, r, indexed(0), 255);
        std::size_t at = pixelOffset;
        std::int64_t x = 0;
        std::int64_t row = 0;
        auto byte = [&]() -> int { return at < bytes.size() ? bytes[at++] : -1; };
        while (row < height) {
            int count = byte();
            int value = byte();
            if (count < 0 || value < 0) break;
            if (count > 0) {
                for (int i = 0; i < count; ++i, ++x) {
                    unsigned index =
                        bits == 8 ? static_cast<unsigned>(value)
                                  : (i % 2 ? value & 15u : static_cast<unsigned>(value) >> 4);
                    put(x, row, indexed(index), 255);
                }
            } else if (value == 0) {
                x = 0, ++row;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                int dx = byte();
                int dy = byte();
                if (dx < 0 || dy < 0) break;
                x += dx, row += dy;
            } else {
                std::size_t stored = bits == 8 ? static_cast<std::size_t>(value)
                                               : (static_cast<std::size_t>(value) + 1) / 2;
                for (int i = 0; i < value; ++i, ++x) {
                    std::size_t b = at + (bits == 8 ? i : i / 2);
                    if (b >= bytes.size()) break;
                    unsigned index =
                        bits == 8 ? bytes[b] : (i % 2 ? bytes[b] & 15u : bytes[b] >> 4);
                    put(x, row, indexed(index), 255);
                }
                at += stored + (stored & 1);
            }
        }
        return "OK";
    }
    std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    for (std::int64_t r = 0; r < height; ++r) {
        std::size_t rowStart = pixelOffset + static_cast<std::size_t>(r) * stride;
        for (std::int64_t c = 0; c < width; ++c) {
            if (bits <= 8) {
                std::size_t bit = static_cast<std::size_t>(c) * bits;
                std::size_t b = rowStart + bit / 8;
                unsigned index =
                    b < bytes.size() ? (bytes[b] >> (8 - bits - bit % 8)) & ((1u << bits) - 1) : 0;
                put(c, r, indexed(index), 255);
            } else if (bits == 24) {
                std::size_t b = rowStart + static_cast<std::size_t>(c) * 3;
                Colour colour =
                    b + 3 <= bytes.size() ? Colour{bytes[b + 2], bytes[b + 1], bytes[b]} : Colour{};
                put(c, r, colour, 255);
            } else {
                std::size_t b = rowStart + static_cast<std::size_t>(c) * (bits / 8);
                std::uint32_t v = bits == 16 ? u16(bytes, b) : u32(bytes, b);
                put(c, r, {red.of(v), green.of(v), blue.of(v)}, alpha.mask ? alpha.of(v) : 255);
            }
        }
    }
    return "OK";
}

}  // namespace mv
