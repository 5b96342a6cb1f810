#include <algorithm>
#include <array>
#include <bit>

#include "export/BitStream.h"
#include "export/Export.h"
#include "platform/TextEscape.h"

namespace mv {
namespace {

// The code of a run of 1 to 73 bits followed by the other colour.
struct RunCode {
    std::uint8_t bits;
    std::uint8_t count;
};

constexpr std::array<RunCode, kMaxRunLength + 1> kRunCodes = [] {
    std::array<RunCode, kMaxRunLength + 1> codes{};
    for (int length = 1; length <= kMaxRunLength; ++length) {
        int r = length - 1;
        if (r < 2) {
            codes[length] = {static_cast<std::uint8_t>(0b10 | r), 2};  // 1 b
        } else if ((r -= 2) < 8) {
            codes[length] = {static_cast<std::uint8_t>(0b01000 | r), 5};  // 0 1 vvv
        } else {
            codes[length] = {static_cast<std::uint8_t>(r - 8), 8};  // 0 0 vvvvvv
        }
    }
    return codes;
}();

}  // namespace

void BitStreamCompressor::reset() {
    bitMask = 0x80;
    pendingByte = 0;
    started = false;
    runBit = 0;
    runLength = 0;
}

void BitStreamCompressor::putBit(int bit) {
    putBits(bit ? 1 : 0, 1);
}

void BitStreamCompressor::putBits(unsigned code, int count) {
    // The bits already in pendingByte and the new ones, side by side.
    const int held = 7 - std::countr_zero(static_cast<unsigned>(bitMask));
    unsigned window = ((static_cast<unsigned>(pendingByte) >> (8 - held)) << count) | code;
    int total = held + count;
    while (total >= 8) {
        total -= 8;
        out_.put(static_cast<std::uint8_t>(window >> total));
    }
    window &= (1u << total) - 1;
    pendingByte = static_cast<std::uint8_t>(window << (8 - total));
    bitMask = static_cast<std::uint16_t>(0x80 >> total);
}

void BitStreamCompressor::emitRun(std::uint8_t nextBit) {
    if (runLength == 0 && !started) {
        // The data begins with 1 bits (or nothing came since the reset): the
        // empty run of 0 bits has no code.
        started = true;
        putBit(0);
    } else {
        const RunCode& run = kRunCodes[runLength];
        unsigned code = run.bits;
        int count = run.count;
        if (count == 8 && nextBit == runBit) ++code;  // cut at 73 bits: 63 says the colour goes on
        if (!started) {
            started = true;
            code |= 1u << count;  // the colour bit: the data begins with 0 bits
            ++count;
        }
        putBits(code, count);
    }
    runLength = 1;
    runBit = nextBit;
}

void BitStreamCompressor::compressByte(std::uint8_t value) {
    // Bit by bit: a bit of the other colour, or one past 73, emits the run;
    // any other bit lengthens it. Here each pass takes a stretch of equal bits.
    unsigned bits = value;  // the next bit is bit 7
    int left = 8;
    while (left > 0) {
        const std::uint8_t b = (bits & 0x80) ? 0x80 : 0;
        const unsigned differing = ((b ? ~bits : bits) | ((1u << (8 - left)) - 1)) & 0xFF;
        int same = std::countl_zero(static_cast<std::uint8_t>(differing));
        bits <<= same;
        left -= same;
        if (b != runBit) {
            emitRun(b);
            --same;
        }
        while (same > 0) {
            if (runLength == kMaxRunLength) {
                emitRun(b);
                --same;
                continue;
            }
            const int take = std::min(same, kMaxRunLength - runLength);
            runLength = static_cast<std::uint8_t>(runLength + take);
            same -= take;
        }
    }
}

void BitStreamCompressor::finishStream() {
    runBit = 1;
    emitRun(0);
    if (bitMask < 0x80) out_.put(pendingByte);
    reset();
}

int plainBytesPerRow(int width) {
    int bytes = width >> 3;
    if (bytes * 8 < width) ++bytes;
    return bytes;
}

void writeBinBytes(ByteWriter& out, const LevelImage& picture, bool compress, bool oneLine) {
    const int lastPlane = planeCountOfLevels(picture.levelCount) - 1;
    const int height = picture.height;
    const int bytesPerRow = compress ? 30 : plainBytesPerRow(picture.width);
    for (int b : {0x4D, 0x56, 0x02, 0x01, lastPlane, int(picture.width), bytesPerRow, height})
        out.put(static_cast<std::uint8_t>(b));
    if (compress) {
        out.put(oneLine ? 3 : 2);
        BitStreamCompressor stream(out);
        auto feedRow = [&](int row, int plane) {
            for (int column = 1; column <= 30; ++column)
                stream.compressByte(packPlaneByte(picture, column, row, plane));
        };
        if (oneLine) {
            for (int row = 1; row <= height; ++row)
                for (int plane = 0; plane <= lastPlane; ++plane) feedRow(row, plane);
            stream.finishStream();
        } else {
            for (int plane = 0; plane <= lastPlane; ++plane)
                for (int row = 1; row <= height; ++row) feedRow(row, plane);
            stream.finishStream();
            stream.finishStream();  // on the reset state this writes the single byte 0x00
        }
        return;
    }
    out.put(0);
    auto writePlane = [&](int plane) {
        for (int row = 1; row <= height; ++row)
            for (int column = 1; column <= bytesPerRow; ++column)
                out.put(packPlaneByte(picture, column, row, plane));
    };
    // Two planes go in the order the calculator's 4-level program copies them.
    if (lastPlane == 1) {
        writePlane(1);
        writePlane(0);
    } else {
        for (int plane = 0; plane <= lastPlane; ++plane) writePlane(plane);
    }
}

ResultText writeBinUnclosed(Files& files, const Text& name, const LevelImage& picture,
                            bool compress, bool oneLine, std::unique_ptr<WrittenFile>& file) {
    file = std::make_unique<WrittenFile>(files, cp437ToUtf8(name) + ".bin");
    if (!file->created())
        return "Couldn't create the file: " + shownText(name) + ".bin" +
               reasonPart(file->refusal()) + " !";
    writeBinBytes(file->out(), picture, compress, oneLine);
    if (!file->flush()) {
        file->discard();
        return "Couldn't write the file: " + shownText(name) + ".bin !";
    }
    return "OK";
}

ResultText writeBinFile(Files& files, const Text& name, const LevelImage& picture, bool compress,
                        bool oneLine) {
    std::unique_ptr<WrittenFile> file;
    ResultText result = writeBinUnclosed(files, name, picture, compress, oneLine, file);
    if (result != "OK") return result;
    return closeOutput(*file, shownText(name) + ".bin", "OK");
}

}  // namespace mv
