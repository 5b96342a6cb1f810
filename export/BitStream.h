// The BIN file's layout and its run-length bit stream.
#pragma once

#include <cstdint>

#include "export/Output.h"
#include "picture/Picture.h"

namespace mv {

inline constexpr int kMaxRunLength = 73;

// Turns plane bytes into the bit stream: runs of equal bits, their colours
// alternating, each run written as a code of 2, 5 or 8 bits.
class BitStreamCompressor {
  public:
    explicit BitStreamCompressor(ByteWriter& out) : out_(out) {}
    // Back to the initial state; nothing is written.
    void reset();
    // Appends one bit (0 or 1) to the stream, most significant bit first.
    void putBit(int bit);
    // Appends the low `count` bits of code, highest first: putBit for each.
    void putBits(unsigned code, int count);
    // Writes the code of the current run and starts a new one with nextBit.
    void emitRun(std::uint8_t nextBit);
    // Feeds the 8 bits of one plane byte, bit 7 first.
    void compressByte(std::uint8_t value);
    // Writes the last run and the last partial byte, then resets.
    void finishStream();

    std::uint16_t bitMask = 0x80;  // the bit of pendingByte the next bit fills
    std::uint8_t pendingByte = 0;
    bool started = false;     // the colour bit at the head of the stream is written
    std::uint8_t runBit = 0;  // 0 or 0x80; 1 while finishing, a value no data bit has
    std::uint8_t runLength = 0;

  private:
    ByteWriter& out_;
};

// bytesPerRow of a plain file: the ceiling of width / 8.
int plainBytesPerRow(int width);

// The whole BIN file (header and data) of the picture. Mode 0 when
// compress is off, else 3 when oneLine is on, else 2.
void writeBinBytes(ByteWriter& out, const LevelImage& picture, bool compress, bool oneLine);

}  // namespace mv
