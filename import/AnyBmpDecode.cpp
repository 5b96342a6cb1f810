// Every kind of BMP the exact reader refuses: the 12-byte header, 16/24/32 bits,
// bit fields, RLE4/RLE8, top-down rows, any size; embedded PNG and JPEG too.
#include <algorithm>
#include <bit>
#include <vector>

#include "import/Decoded.h"
#include "import/InputBytes.h"
#include "import/PictureCodecs.h"
#include "import/Readers.h"

namespace mv {
namespace {

// Little-endian reads that give 0 when the field does not fit in the data, so callers may ask for
// offsets past the end.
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

    // A zero mask leaves `most` at 0, and of() must return before dividing by it.
    explicit Channel(std::uint32_t m) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        most = m >> shift;
    }
    std::uint8_t of(std::uint32_t pixel) const {
        if (!mask) return 0;
        std::uint64_t v = (pixel & mask) >> shift;
        // Adding half of `most` rounds to the nearest value: 16 in a 5-bit channel gives (4080 +
        // 15) / 31 = 132. The masked value cannot exceed `most`, so the result stays within 255,
        // and 64 bits hold the product even for a 32-bit mask.
        return static_cast<std::uint8_t>((v * 255 + most / 2) / most);
    }
};

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
};

// What a BMP's headers, colour table and bit fields say, read from the input.
struct BmpLayout {
    std::uint32_t pixelOffset = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    unsigned bits = 0;
    std::uint32_t compression = 0;
    bool topDown = false;
    std::vector<Colour> palette;
    std::uint32_t masks[4] = {0, 0, 0, 0};
};

// The bytes at `at` (as many of n as the file holds); false where the input cannot seek.
bool readAt(InputBytes& in, std::uint64_t at, std::size_t n, std::vector<std::uint8_t>& to) {
    to.resize(n);
    if (!in.seek(at)) return false;
    to.resize(in.read(to.data(), n));
    return true;
}

// The layout, or the refusal; the size is checked against `limits` as given.
ResultText readLayout(InputBytes& in, const DecodeLimits& limits, BmpLayout& l) {
    std::vector<std::uint8_t> head(54);
    head.resize(in.read(head.data(), head.size()));
    std::span<const std::uint8_t> bytes(head);
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') return "Not a BMP !";
    l.pixelOffset = u32(bytes, 10);
    l.headerSize = u32(bytes, 14);
    bool core = l.headerSize == 12;
    if (!core && l.headerSize < 40) return "BMP: unknown header";
    l.width = core ? u16(bytes, 18) : static_cast<std::int32_t>(u32(bytes, 18));
    l.height = core ? static_cast<std::int16_t>(u16(bytes, 20))
                    : static_cast<std::int32_t>(u32(bytes, 22));
    l.bits = core ? u16(bytes, 24) : u16(bytes, 28);
    l.compression = core ? 0 : u32(bytes, 30);
    std::uint32_t coloursUsed = core ? 0 : u32(bytes, 46);
    l.topDown = l.height < 0;
    if (l.topDown) l.height = -l.height;
    if (l.width <= 0 || l.height <= 0) return "Picture too small !";
    if (ResultText r = sizeRefusal(static_cast<std::uint64_t>(l.width),
                                   static_cast<std::uint64_t>(l.height), limits);
        !r.empty())
        return r;
    if (l.compression == 4 || l.compression == 5) return "OK";  // a PNG or JPEG inside
    bool rle = l.compression == 1 || l.compression == 2;
    bool fields = l.compression == 3 || l.compression == 6;
    if (l.compression > 6 || (l.compression == 1 && l.bits != 8) ||
        (l.compression == 2 && l.bits != 4) || (fields && l.bits != 16 && l.bits != 32))
        return "BMP: unknown compression";
    if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 &&
        l.bits != 32)
        return "BMP: unknown bit depth";
    if (rle && l.topDown) return "BMP: top-down RLE is invalid";

    std::vector<std::uint8_t> table;
    if (l.bits <= 8) {
        std::size_t entry = core ? 3 : 4;
        std::size_t count =
            coloursUsed ? std::min<std::uint32_t>(coloursUsed, 256) : std::size_t{1} << l.bits;
        if (!readAt(in, 14 + std::uint64_t{l.headerSize}, count * entry, table))
            return kDecodeWhole;
        for (std::size_t at = 0; at + entry <= table.size(); at += entry)
            l.palette.push_back({table[at + 2], table[at + 1], table[at]});
    }
    if (fields) {
        std::uint64_t at = l.headerSize >= 52 ? 54 : 14 + std::uint64_t{l.headerSize};
        if (!readAt(in, at, 16, table)) return kDecodeWhole;
        for (int k = 0; k < (l.compression == 6 || l.headerSize >= 56 ? 4 : 3); ++k)
            l.masks[k] = u32(table, static_cast<std::size_t>(4 * k));
    } else if (l.bits == 16) {
        l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
    } else if (l.bits == 32) {
        l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
    }
    return "OK";
}

// File rows read from the end of the pixels backwards, a piece of at most this many bytes
// at a time, so that a bottom-up picture comes out top row first.
constexpr std::size_t kPieceBytes = 1 << 20;

// A bottom-up (or top-down) picture of whole rows, top row first into the sink.
ResultText plainRows(InputBytes& in, std::uint64_t fileSize, const BmpLayout& l, RowSink& sink) {
    const auto width = static_cast<std::size_t>(l.width);
    const auto height = static_cast<std::size_t>(l.height);
    const unsigned bits = l.bits;
    Channel red(l.masks[0]), green(l.masks[1]), blue(l.masks[2]), alpha(l.masks[3]);
    // A missing colour entry reads as the exact reader's gray for it.
    auto indexed = [&](unsigned index) {
        return index < l.palette.size()
                   ? l.palette[index]
                   : Colour{kMissingColourGray, kMissingColourGray, kMissingColourGray};
    };
    const std::size_t stride = (width * bits + 31) / 32 * 4;
    const std::size_t pieceRows = std::max<std::size_t>(1, std::min(height, kPieceBytes / stride));
    std::vector<std::uint8_t> piece(pieceRows * stride);
    std::vector<std::uint8_t> rgba(width * 4);
    // Of file row r, the bytes the file holds (a cut file's missing pixels read as 0).
    auto heldOf = [&](std::size_t r) -> std::size_t {
        const std::uint64_t start = l.pixelOffset + std::uint64_t{r} * stride;
        return start >= fileSize
                   ? 0
                   : static_cast<std::size_t>(std::min<std::uint64_t>(stride, fileSize - start));
    };
    std::size_t pieceFirst = 0;  // the file row piece[0] holds
    std::size_t pieceCount = 0;
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t r = l.topDown ? y : height - 1 - y;
        if (r < pieceFirst || r >= pieceFirst + pieceCount) {
            pieceFirst = l.topDown ? r : r + 1 >= pieceRows ? r + 1 - pieceRows : 0;
            pieceCount = std::min(pieceRows, height - pieceFirst);
            if (heldOf(pieceFirst) > 0) {
                if (!in.seek(l.pixelOffset + std::uint64_t{pieceFirst} * stride))
                    return "BMP: cannot be read";
                in.read(piece.data(), pieceCount * stride);
            }
        }
        const std::uint8_t* row = piece.data() + (r - pieceFirst) * stride;
        const std::size_t held = heldOf(r);
        auto u16At = [&](std::size_t b) {
            return b + 2 <= held ? std::uint32_t{row[b]} | std::uint32_t{row[b + 1]} << 8 : 0;
        };
        auto u32At = [&](std::size_t b) {
            return b + 4 <= held ? u16At(b) | u16At(b + 2) << 16 : 0;
        };
        for (std::size_t c = 0; c < width; ++c) {
            Colour colour;
            std::uint8_t a = 255;
            if (bits <= 8) {
                std::size_t bit = c * bits;
                std::size_t b = bit / 8;
                unsigned index =
                    b < held ? (row[b] >> (8 - bits - bit % 8)) & ((1u << bits) - 1) : 0;
                colour = indexed(index);
            } else if (bits == 24) {
                std::size_t b = c * 3;
                colour = b + 3 <= held ? Colour{row[b + 2], row[b + 1], row[b]} : Colour{};
            } else {
                std::size_t b = c * (bits / 8);
                std::uint32_t v = bits == 16 ? u16At(b) : u32At(b);
                colour = {red.of(v), green.of(v), blue.of(v)};
                if (alpha.mask) a = alpha.of(v);
            }
            std::uint8_t* p = &rgba[c * 4];
            p[0] = colour.red, p[1] = colour.green, p[2] = colour.blue, p[3] = a;
        }
        sink.row(rgba.data());
    }
    return "OK";
}

// Runs the RLE commands from the input's position, the stream at column x of file row
// `row`, calling put(x, row, index) for each pixel it codes and enter(x, row) each time
// it moves to a later row (false from it stops the run); stops at the end of the pixels.
template <typename Put, typename Enter>
void runRle(InputBytes& in, unsigned bits, std::int64_t x, std::int64_t row, std::int64_t height,
            Put put, Enter enter) {
    std::uint8_t stored[256];
    while (row < height) {
        int count = in.next();
        int value = in.next();
        if (count < 0 || value < 0) break;
        if (count > 0) {
            for (int i = 0; i < count; ++i, ++x) {
                unsigned index = bits == 8
                                     ? static_cast<unsigned>(value)
                                     : (i % 2 ? value & 15u : static_cast<unsigned>(value) >> 4);
                put(x, row, index);
            }
        } else if (value == 0) {
            x = 0, ++row;
            if (!enter(x, row)) return;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            int dx = in.next();
            int dy = in.next();
            if (dx < 0 || dy < 0) break;
            x += dx, row += dy;
            if (dy > 0 && !enter(x, row)) return;
        } else {
            std::size_t size = bits == 8 ? static_cast<std::size_t>(value)
                                         : (static_cast<std::size_t>(value) + 1) / 2;
            const std::size_t held = in.read(stored, size + (size & 1));
            for (int i = 0; i < value; ++i, ++x) {
                std::size_t b =
                    bits == 8 ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i) / 2;
                if (b >= held) break;
                unsigned index = bits == 8 ? stored[b] : (i % 2 ? stored[b] & 15u : stored[b] >> 4);
                put(x, row, index);
            }
        }
    }
}

// An RLE picture top row first: one run over the stream notes where each row begins, then
// each row, from the top, is run from there. Pixels the stream skips keep colour 0, as a cut
// file's do.
ResultText rleRows(InputBytes& in, const BmpLayout& l, RowSink& sink) {
    const std::int64_t width = l.width;
    const std::int64_t height = l.height;
    struct Start {
        std::uint64_t at = 0;
        std::int64_t x = -1;  // -1: the stream never enters the row
    };
    std::vector<Start> starts(static_cast<std::size_t>(height));
    starts[0] = {l.pixelOffset, 0};
    if (!in.seek(l.pixelOffset)) return "BMP: cannot be read";
    runRle(
        in, l.bits, 0, 0, height, [](std::int64_t, std::int64_t, unsigned) {},
        [&](std::int64_t x, std::int64_t row) {
            if (row < height) starts[static_cast<std::size_t>(row)] = {in.position(), x};
            return true;
        });
    auto indexed = [&](unsigned index) {
        return index < l.palette.size()
                   ? l.palette[index]
                   : Colour{kMissingColourGray, kMissingColourGray, kMissingColourGray};
    };
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::int64_t row = height - 1 - y;
        auto put = [&](std::int64_t x, std::int64_t r, unsigned index) {
            if (x < 0 || x >= width || r != row) return;
            const Colour c = indexed(index);
            std::uint8_t* p = &rgba[static_cast<std::size_t>(x) * 4];
            p[0] = c.red, p[1] = c.green, p[2] = c.blue, p[3] = 255;
        };
        for (std::int64_t x = 0; x < width; ++x) put(x, row, 0);
        const Start& start = starts[static_cast<std::size_t>(row)];
        if (start.x >= 0) {
            if (!in.seek(start.at)) return "BMP: cannot be read";
            runRle(in, l.bits, start.x, row, height, put,
                   [](std::int64_t, std::int64_t) { return false; });
        }
        sink.row(rgba.data());
    }
    return "OK";
}

ResultText bmpRows(InputBytes& in, std::uint64_t fileSize, const BmpLayout& l, int& sourceWidth,
                   int& sourceHeight, RowSink& sink) {
    sourceWidth = static_cast<int>(l.width);
    sourceHeight = static_cast<int>(l.height);
    sink.begin(sourceWidth, sourceHeight, sourceWidth, sourceHeight);
    return l.compression == 1 || l.compression == 2 ? rleRows(in, l, sink)
                                                    : plainRows(in, fileSize, l, sink);
}

}  // namespace

ResultText decodeAnyBmpRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                            int& sourceHeight, RowSink& sink) {
    // Rows are found by seeking, from the end of a bottom-up picture.
    if (!input.canSeek()) return kDecodeWhole;
    InputBytes in(input);
    BmpLayout layout;
    ResultText result = readLayout(in, streamedLimits(limits), layout);
    if (result != "OK") return result;
    // A PNG or JPEG inside is decoded whole, within the whole-picture limit.
    if (layout.compression == 4 || layout.compression == 5) {
        ResultText refusal = sizeRefusal(static_cast<std::uint64_t>(layout.width),
                                         static_cast<std::uint64_t>(layout.height), limits);
        return refusal.empty() ? kDecodeWhole : refusal;
    }
    return bmpRows(in, input.size, layout, sourceWidth, sourceHeight, sink);
}

ResultText decodeAnyBmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                        RgbaImage& out, PictureCodecsSource source) {
    MemoryInput memory{bytes};
    InputBytes in(memory.input());
    BmpLayout layout;
    if (ResultText result = readLayout(in, limits, layout); result != "OK") return result;
    const std::uint32_t compression = layout.compression;
    // A PNG or JPEG stored whole as the pixel data.
    if (compression == 4 || compression == 5) {
        if (layout.pixelOffset >= bytes.size()) return "BMP: pixel data missing";
        std::span<const std::uint8_t> inner = bytes.subspan(layout.pixelOffset);
        int w = 0;
        int h = 0;
        ResultText failure;
        const PictureCodecs* codecs = pictureCodecs(
            source, compression == 5 ? PictureLibrary::png : PictureLibrary::jpeg, failure);
        if (!codecs) return failure;
        return compression == 5 ? codecs->png(inner, limits, out, w, h, nullptr)
                                : codecs->jpeg(inner, limits, out, w, h, nullptr);
    }
    WholeImageSink whole(out);
    int width = 0;
    int height = 0;
    return bmpRows(in, bytes.size(), layout, width, height, whole);
}

}  // namespace mv
