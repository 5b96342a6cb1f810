// Helpers of the export tests: an in-memory output file, the bit stream read
// back, and plane bytes worked out from the level tables without the program's
// packer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "export/BinDecode.h"
#include "export/BitStream.h"
#include "tests/support/Support.h"

namespace mv::test {

class VectorFile final : public OutputFile {
  public:
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        data.insert(data.end(), bytes, bytes + n);
        return true;
    }
    bool close() override { return true; }
    void discard() override { data.clear(); }
    std::vector<std::uint8_t> data;
};

// The stream of plane bytes, finished once (one-line layout) or twice (plane layout).
inline std::vector<std::uint8_t> compressBytes(const std::vector<std::uint8_t>& planeBytes,
                                               bool twoFinishes) {
    VectorFile file;
    ByteWriter out(file);
    BitStreamCompressor c(out);
    for (std::uint8_t b : planeBytes) c.compressByte(b);
    c.finishStream();
    if (twoFinishes) c.finishStream();
    out.flush();
    return file.data;
}

struct DecodedStream {
    std::vector<std::uint8_t> bytes;  // the data bits, 8 to a byte
    std::size_t bitsUsed = 0;         // stream bits read, colour bit included
    bool lastCodeContinues = false;   // the last code was the 73-bit "same colour" one
    std::string error;                // empty when the stream held the data bits exactly
};

// The stream read back by the BIN reader's decoder.
inline DecodedStream decodeStream(const std::vector<std::uint8_t>& stream, std::size_t dataBits) {
    DecodedStream d;
    d.bytes.assign((dataBits + 7) / 8, 0);
    StreamRead r = readBitStream(stream.data(), stream.size(), dataBits, d.bytes.data());
    d.bitsUsed = r.bitsUsed;
    d.lastCodeContinues = r.lastCodeContinues;
    d.error = r.error;
    return d;
}

// Checks a finished stream: it holds the data exactly, its last code ends a
// run, the last byte is padded with 0 bits, and (plane layout) one 0x00 follows.
inline ::testing::AssertionResult streamHolds(const std::vector<std::uint8_t>& stream,
                                              const std::vector<std::uint8_t>& data,
                                              bool extraZeroByte) {
    std::vector<std::uint8_t> body = stream;
    if (extraZeroByte) {
        if (body.empty() || body.back() != 0)
            return ::testing::AssertionFailure() << "no 0x00 byte after the stream";
        body.pop_back();
    }
    DecodedStream d = decodeStream(body, data.size() * 8);
    if (!d.error.empty()) return ::testing::AssertionFailure() << d.error;
    if (d.lastCodeContinues)
        return ::testing::AssertionFailure() << "the last code says the run goes on";
    if (body.size() != (d.bitsUsed + 7) / 8)
        return ::testing::AssertionFailure()
               << "stream of " << body.size() << " bytes for " << d.bitsUsed << " bits";
    if (d.bitsUsed % 8 && (body.back() & ((1 << (8 - d.bitsUsed % 8)) - 1)))
        return ::testing::AssertionFailure() << "padding bits are not 0";
    return bytesEqual(d.bytes, data);
}

// The level of a gray value under the default table of the level count.
inline int defaultLevelOf(int gray, int levelCount) {
    const LevelTable& t = defaultLevelTable(levelCount);
    int level = 0;
    while (gray > t.thresholds[level]) ++level;
    return level;
}

// The packed bit of a level in a plane (darkest level: 1 in every plane used).
inline int packedBit(int level, int plane, int levelCount) {
    static const int two[2][1] = {{1}, {0}};
    static const int four[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    static const int seven[7][3] = {{1, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 0, 0},
                                    {0, 0, 1}, {0, 1, 0}, {0, 0, 0}};
    if (levelCount == 2) return two[level][plane];
    if (levelCount == 4) return four[level][plane];
    return seven[level][plane];
}

// Plane byte of byte column 1-30, row 1-128 from the buffer and the default levels.
inline std::uint8_t referencePlaneByte(const Picture& p, int column, int row, int plane) {
    int v = 0;
    for (int k = 0; k < 8; ++k) {
        int gray = (*p.buffer)[(row - 1) * 240 + (column - 1) * 8 + k];
        v = v * 2 + packedBit(defaultLevelOf(gray, p.levelCount), plane, p.levelCount);
    }
    return static_cast<std::uint8_t>(v);
}

// Puts a width x height picture into the program, the rest of the buffer white,
// with the default levels of the count.
inline void loadPicture(AppState& app, int width, int height, int levelCount,
                        const std::function<std::uint8_t(int x, int y)>& gray) {
    app.picture.buffer->fill(255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) (*app.picture.buffer)[y * 240 + x] = gray(x, y);
    app.picture.width = static_cast<std::uint8_t>(width);
    app.picture.height = static_cast<std::uint8_t>(height);
    app.picture.isEmpty = false;
    selectDefaultLevels(app.picture, app.levels, levelCount);
}

// Grays that visit every level in a pattern that differs from plane to plane.
inline std::uint8_t mixedGray(int x, int y) {
    return static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) % 31) % 256);
}

inline std::vector<std::uint8_t> asBytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace mv::test
