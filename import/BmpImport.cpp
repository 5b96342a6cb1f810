/*
 * Reads an uncompressed, bottom-up BMP of 1 to 8 bits per pixel into the picture's gray buffer, at
 * its own size. The header fields are checked first, then the colour table becomes a table of
 * grays, and each pixel index is looked up there as its row is read. The pixels go straight into
 * the caller's buffer, so the outer function whites it before the read and again after a refusal.
 * Width, height and levels are set only once every row has been read.
 */
#include <algorithm>
#include <array>

#include "import/FileReading.h"
#include "import/Readers.h"

namespace mv {
namespace {

// The 14-byte file header plus the smallest accepted info header, 40 bytes.
constexpr std::size_t kHeaderBytes = 54;
constexpr std::uint32_t kSmallestHeader = 40;  // the fields below need at least this header
constexpr int kMostColours = 256;

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Pixels a file row holds up to its 4-byte boundary.
int paddedWidth(int width, int bitsPerPixel) {
    // 32 bits divided by the depth: at 4 bits a row is a multiple of 8 pixels, so a width of 10
    // becomes 16.
    int multiple = bitsPerPixel == 1 ? 32 : bitsPerPixel == 2 ? 16 : bitsPerPixel == 4 ? 8 : 4;
    return (width + multiple - 1) / multiple * multiple;
}

int levelCountForDepth(int bitsPerPixel) {
    if (bitsPerPixel == 1) return 2;
    if (bitsPerPixel == 4 || bitsPerPixel == 8) return 7;
    return 4;
}

ResultText readBmpPixels(Files& files, const std::string& path, Picture& picture, Levels& levels,
                         std::uint64_t mostBytes, GrayRule rule) {
    std::string refusal;
    std::unique_ptr<InputFile> file = files.openRead(path, refusal);
    if (!file) return refusal.empty() ? "File doesn't exist !" : readFailure(refusal);
    // An input that cannot tell its size passes this check.
    if (std::optional<std::uint64_t> size = file->size(); size && *size > mostBytes)
        return tooLargeToRead(mostBytes);
    BlockReader source(*file);

    std::array<std::uint8_t, kHeaderBytes> header{};
    std::size_t got = source.read(header.data(), header.size());
    if (source.failure()) return readFailure(*source.failure());
    if (got < header.size()) return "File too small !";
    if (header[0] != 'B' || header[1] != 'M') return "Not a BMP !";

    std::uint32_t headerSize = u32(&header[14]);
    // The 12-byte kind keeps its fields elsewhere and in other sizes.
    if (headerSize < kSmallestHeader) return "Old BMP header not supported !";
    std::uint32_t pixelOffset = u32(&header[10]);
    // Signed, so that a top-down picture shows up as a negative height below.
    auto width = static_cast<std::int32_t>(u32(&header[18]));
    auto height = static_cast<std::int32_t>(u32(&header[22]));
    std::uint16_t planes = u16(&header[26]);
    std::uint16_t bitsPerPixel = u16(&header[28]);
    std::uint32_t compression = u32(&header[30]);
    // Held in 64 bits so that the table size in bytes, four times this, cannot wrap.
    std::uint64_t coloursUsed = u32(&header[46]);
    std::uint64_t tableStart = 14 + std::uint64_t{headerSize};

    // A longer table is taken only when the file really lays it out before the
    // pixels; no index can reach past entry 255, so the rest is skipped.
    if (coloursUsed > kMostColours && tableStart + coloursUsed * 4 > pixelOffset)
        return "Too many colors !";
    if (bitsPerPixel > 8) return "Too many bits per pixel !";
    if (planes > 1) return "Too many bit planes !";
    if (compression != 0) return "Compressed BMP not supported !";
    if (bitsPerPixel == 0) return "Zero bits per pixel !";
    // Zero stands for a full table: 16 entries at 4 bits. The depth is already known to be 1 to 8
    // here.
    if (coloursUsed == 0) coloursUsed = std::uint64_t{1} << bitsPerPixel;
    if (width > kPictureColumns || height > kPictureRows) return "Picture too big !";
    if (height < 0) return "Top-down BMP not supported !";
    if (width < 1 || height < 1) return "Picture too small !";

    std::array<std::uint8_t, kMostColours> paletteGray;
    // An index past a short table gets this gray: with 10 colours at 4 bits, indices 10 to 15 do.
    paletteGray.fill(kMissingColourGray);
    if (!source.seek(tableStart)) return readFailure(*source.failure());
    std::uint64_t entries = std::min<std::uint64_t>(coloursUsed, kMostColours);
    for (std::uint64_t i = 0; i < entries; ++i) {
        std::uint8_t bgr[4];  // blue, green, red, unused
        if (source.read(bgr, 4) < 4) {
            if (source.failure()) return readFailure(*source.failure());
            return "Not a valid BMP !";
        }
        paletteGray[i] = grayOfColour(bgr[2], bgr[1], bgr[0], rule);
    }

    if (!source.seek(pixelOffset)) return readFailure(*source.failure());
    BitReader bits(source);
    int padding = paddedWidth(width, bitsPerPixel) - width;
    // The file's first row is the picture's bottom one. Buffer rows are kPictureColumns apart
    // whatever the width, so the cells to the right stay white.
    for (int r = height - 1; r >= 0; --r) {
        std::uint8_t* row = picture.buffer->data() + r * kPictureColumns;
        for (int c = 0; c < width; ++c) {
            unsigned index = bits.readBits(bitsPerPixel);
            if (bits.failed()) return "Unknown Format";
            row[c] = paletteGray[index];
        }
        // Steps over the filler pixels, so that the next row starts on its 4-byte boundary.
        for (int p = 0; p < padding; ++p) {
            bits.readBits(bitsPerPixel);
            if (bits.failed()) return "Unknown Format";
        }
        if (source.failure()) return readFailure(*source.failure());
    }
    file->close();

    // A refusal returns before this point and leaves the former size and levels in place.
    picture.width = static_cast<std::uint8_t>(width);
    picture.height = static_cast<std::uint8_t>(height);
    selectDefaultLevels(picture, levels, levelCountForDepth(bitsPerPixel));
    return "OK";
}

}  // namespace

ResultText readBmp(Files& files, const std::string& path, Picture& picture, Levels& levels,
                   std::uint64_t mostBytes, GrayRule rule) {
    picture.buffer->fill(255);
    ResultText result = readBmpPixels(files, path, picture, levels, mostBytes, rule);
    // Rows read before the failure must not linger as a half picture.
    if (result != "OK") picture.buffer->fill(255);
    return result;
}

}  // namespace mv
