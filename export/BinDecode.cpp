/*
 * Turns the bytes of a BIN picture into one gray level per pixel. decodeBin checks the header,
 * brings the body into a single buffer ordered plane by plane, whichever of the three layouts the
 * file has, and then joins the plane bits of each pixel into a level. The two packed layouts first
 * go through readBitStream, which expands run-length codes into plain bits and reports how far it
 * came. Decoding stops at the first fault with a text that says where it lies; only "OK" means
 * that the levels are complete.
 */
#include "export/BinDecode.h"

#include <algorithm>
#include <array>

#include "export/BitStream.h"
#include "picture/Picture.h"

namespace mv {
namespace {

// Four signature bytes, then one byte each for last plane, width, bytes a row, height and layout.
constexpr std::size_t kHeaderBytes = 9;
// Packed rows have the full screen width even when the picture is narrower.
constexpr int kStreamBytesPerRow = kPictureColumns / 8;

std::string at(std::size_t position) {
    return "byte " + std::to_string(position);
}

// Reads bits from the highest of each byte down. It keeps only a pointer, so the bytes must
// outlive it.
class BitSource {
  public:
    BitSource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), bits_(size * 8) {}
    // All or nothing: if fewer than count bits are left, neither the position nor value changes,
    // so position() then tells where the unreadable field begins.
    bool take(int count, unsigned& value) {
        if (pos_ + static_cast<std::size_t>(count) > bits_) return false;
        value = 0;
        for (int k = 0; k < count; ++k, ++pos_)
            value = value << 1 | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return true;
    }
    std::size_t position() const { return pos_; }

  private:
    const std::uint8_t* bytes_;
    std::size_t bits_;
    std::size_t pos_ = 0;
};

// Writes both colours, clearing bits as well as setting them, so out needs no zeroing first. There
// is no range check here; the caller makes sure the run fits. Six bits in, a set run of 4 fills
// the low two bits of byte 0 and the high two of byte 1.
void putRun(std::uint8_t* out, std::size_t from, std::size_t length, unsigned colour) {
    for (std::size_t i = from; i < from + length; ++i) {
        const auto mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
        if (colour)
            out[i / 8] |= mask;
        else
            out[i / 8] &= static_cast<std::uint8_t>(~mask);
    }
}

// Which plane and row a data bit of a stream belongs to.
std::string placeOfBit(std::size_t bit, int height, int planes, BinLayout layout) {
    // Example with two planes and stream row 5: layout rows gives row 5 / 2 = 2 and plane 5 % 2 =
    // 1, told as "plane 1, row 3", since rows are counted from 1 in messages.
    const std::size_t rowBits = kStreamBytesPerRow * 8;
    std::size_t rowIndex = bit / rowBits;
    int plane = 0;
    int row = 0;
    if (layout == BinLayout::rows) {
        row = static_cast<int>(rowIndex / static_cast<std::size_t>(planes));
        plane = static_cast<int>(rowIndex % static_cast<std::size_t>(planes));
    } else {
        plane = static_cast<int>(rowIndex / static_cast<std::size_t>(height));
        row = static_cast<int>(rowIndex % static_cast<std::size_t>(height));
    }
    return "plane " + std::to_string(plane) + ", row " + std::to_string(row + 1);
}

}  // namespace

// Expands codes until exactly dataBits bits stand in out, which must have room for them. After one
// colour bit, each code is a prefix and a length: 1 plus 1 bit for 1-2, 01 plus 3 bits for 3-10,
// 00 plus 6 bits for 11-73, with the six-bit value 63 kept for a run that continues.
StreamRead readBitStream(const std::uint8_t* bytes, std::size_t size, std::size_t dataBits,
                         std::uint8_t* out) {
    StreamRead r;
    BitSource source(bytes, size);
    // On failure dataBits still counts only the runs written before the faulty code, which lets
    // decodeBin name the plane and row.
    auto fail = [&](const char* why) {
        r.bitsUsed = source.position();
        r.error = why;
        return r;
    };
    unsigned colourBit = 0;
    if (dataBits == 0) return r;
    if (!source.take(1, colourBit)) return fail("the stream ends inside a code");
    // The stream's first bit is the inverse of the first run's colour: 0 starts with set bits.
    unsigned colour = colourBit ? 0 : 1;
    while (r.dataBits < dataBits) {
        unsigned v = 0;
        std::size_t length = 0;
        bool same = false;
        if (!source.take(1, v)) return fail("the stream ends inside a code");
        if (v) {
            if (!source.take(1, v)) return fail("the stream ends inside a code");
            length = 1 + v;
        } else {
            if (!source.take(1, v)) return fail("the stream ends inside a code");
            if (v) {
                if (!source.take(3, v)) return fail("the stream ends inside a code");
                length = 3 + v;
            } else {
                if (!source.take(6, v)) return fail("the stream ends inside a code");
                length = 11 + v;
                // 63 does not mean 11 + 63 = 74: it stands for kMaxRunLength bits, and the next
                // code carries on in the same colour.
                if (v == 63) {
                    length = kMaxRunLength;
                    same = true;
                }
            }
        }
        // Must come before putRun, which would otherwise write beyond out.
        if (r.dataBits + length > dataBits) return fail("a run goes past the end of the picture");
        putRun(out, r.dataBits, length, colour);
        r.dataBits += length;
        r.lastCodeContinues = same;
        // Colours alternate without being stored, so a continued run must leave the colour alone.
        if (!same) colour ^= 1;
    }
    r.bitsUsed = source.position();
    return r;
}

ResultText decodeBin(const std::vector<std::uint8_t>& file, DecodedBin& bin) {
    bin = DecodedBin{};
    if (file.size() < kHeaderBytes)
        return "the file ends at " + at(file.size()) + ", inside the 9-byte header";
    if (file[0] != 0x4D || file[1] != 0x56 || file[2] != 0x02 || file[3] != 0x01)
        return "not a BIN picture: " + at(0) + " does not begin 4D 56 02 01";
    const int lastPlane = file[4];
    // The byte holds the index of the last plane, not a count: 0-2 means one to three planes.
    if (lastPlane > 2)
        return at(4) + ": the last plane is " + std::to_string(lastPlane) + ", not 0-2";
    const int planes = lastPlane + 1;
    bin.levelCount = levelCountOfPlanes(planes);
    bin.width = file[5];
    bin.height = file[7];
    const int bytesPerRow = file[6];
    const int mode = file[8];
    if (bin.width < 1 || bin.width > kPictureColumns)
        return at(5) + ": a width of " + std::to_string(bin.width) + " pixels";
    if (bin.height < 1 || bin.height > kPictureRows)
        return at(7) + ": a height of " + std::to_string(bin.height) + " rows";
    if (mode != 0 && mode != 2 && mode != 3)
        return at(8) + ": layout " + std::to_string(mode) + " is none of 0, 2 and 3";
    // Only the plain layout fits its rows to the width.
    const int wantBytesPerRow = mode == 0 ? plainBytesPerRow(bin.width) : kStreamBytesPerRow;
    if (bytesPerRow != wantBytesPerRow)
        return at(6) + ": " + std::to_string(bytesPerRow) + " bytes a row where the layout has " +
               std::to_string(wantBytesPerRow);
    bin.layout = mode == 0 ? BinLayout::plain : mode == 2 ? BinLayout::planes : BinLayout::rows;

    // The plane bytes of the whole picture, plane by plane, each row bytesPerRow long.
    const std::size_t planeBytes = static_cast<std::size_t>(bin.height) * bytesPerRow;
    std::vector<std::uint8_t> data(planeBytes * planes);
    const std::uint8_t* body = file.data() + kHeaderBytes;
    const std::size_t bodySize = file.size() - kHeaderBytes;
    std::size_t used = 0;
    if (bin.layout == BinLayout::plain) {
        used = data.size();
        if (bodySize < used) {
            // Example: height 100, 10 bytes a row, two planes and a body of 1234 bytes. Row 123 is
            // in the file's second plane, which is plane 0, and is told as row 24.
            std::size_t row = bodySize / static_cast<std::size_t>(bytesPerRow);
            int filePlane = static_cast<int>(row / static_cast<std::size_t>(bin.height));
            // Two planes are stored second plane first.
            int plane = planes == 2 ? 1 - filePlane : filePlane;
            return "the file ends at " + at(file.size()) + ", inside plane " +
                   std::to_string(plane) + ", row " +
                   std::to_string(row % static_cast<std::size_t>(bin.height) + 1);
        }
        for (int filePlane = 0; filePlane < planes; ++filePlane) {
            // With two planes 1 - filePlane swaps them; one or three stand in the file in their
            // own order.
            int plane = planes == 2 ? 1 - filePlane : filePlane;
            std::copy_n(body + planeBytes * static_cast<std::size_t>(filePlane), planeBytes,
                        data.begin() + static_cast<std::ptrdiff_t>(planeBytes * plane));
        }
    } else {
        std::vector<std::uint8_t> stream(data.size());
        StreamRead r = readBitStream(body, bodySize, stream.size() * 8, stream.data());
        if (!r.error.empty()) {
            return "the bit stream breaks at " + at(kHeaderBytes + r.bitsUsed / 8) + " (" +
                   placeOfBit(r.dataBits, bin.height, planes, bin.layout) + "): " + r.error;
        }
        // bitsUsed - 1 is the last bit read: after 16 bits it lies in body byte 1, where 16 / 8
        // would point to the byte after.
        if (r.lastCodeContinues)
            return "the bit stream's last code at " + at(kHeaderBytes + (r.bitsUsed - 1) / 8) +
                   " says the run goes on after the picture";
        // Rounds up to whole bytes: 17 bits take 3. The unused bits of the last byte are not
        // looked at.
        used = (r.bitsUsed + 7) / 8;
        if (bin.layout == BinLayout::planes) {
            // The successful read guarantees bodySize >= used, so equality is the one case in
            // which body[used] would lie outside the file.
            if (bodySize == used)
                return "the file ends at " + at(file.size()) +
                       " where a 00 byte closes the bit stream";
            if (body[used] != 0)
                return at(kHeaderBytes + used) + " should close the bit stream with 00";
            ++used;
            data = std::move(stream);
        } else {
            // Here the planes alternate row by row: with two planes, row 3 of plane 1 is stream
            // row 3 * 2 + 1 = 7.
            const std::size_t rowBytes = kStreamBytesPerRow;
            for (int row = 0; row < bin.height; ++row)
                for (int plane = 0; plane < planes; ++plane)
                    std::copy_n(stream.begin() +
                                    static_cast<std::ptrdiff_t>((row * planes + plane) * rowBytes),
                                rowBytes,
                                data.begin() + static_cast<std::ptrdiff_t>(planeBytes * plane +
                                                                           row * rowBytes));
        }
    }
    // By now used covers the whole body in each layout, closing byte included, so anything beyond
    // it is refused.
    if (bodySize > used)
        return std::to_string(bodySize - used) + " bytes follow the end of the picture at " +
               at(kHeaderBytes + used);

    bin.levels.resize(static_cast<std::size_t>(bin.width) * bin.height);
    for (int y = 0; y < bin.height; ++y) {
        for (int x = 0; x < bin.width; ++x) {
            unsigned packed = 0;
            const std::size_t byte = static_cast<std::size_t>(y) * bytesPerRow + x / 8;
            // Plane p supplies bit p: a pixel set in planes 0 and 2 gives packed 5. Bits to the
            // right of the width are never read.
            for (int plane = 0; plane < planes; ++plane)
                if (data[planeBytes * plane + byte] & (0x80 >> (x % 8))) packed |= 1u << plane;
            int level = levelOfPackedBits(bin.levelCount, packed);
            // Not every combination of plane bits need have a level; a negative answer marks one
            // without, and must not reach the cast below.
            if (level < 0)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) +
                       " has plane bits of no gray level";
            bin.levels[static_cast<std::size_t>(y) * bin.width + x] =
                static_cast<std::uint8_t>(level);
        }
    }
    return "OK";
}

}  // namespace mv
