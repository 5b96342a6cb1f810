#include "export/BitStream.h"
#include "export/Export.h"
#include "shell/Shell.h"

namespace mv {

void BitStreamCompressor::reset() {
    bitMask = 0x80;
    pendingByte = 0;
    started = false;
    runBit = 0;
    runLength = 0;
}

void BitStreamCompressor::putBit(int bit) {
    if (bit) pendingByte = static_cast<std::uint8_t>(pendingByte + bitMask);
    bitMask >>= 1;
    if (bitMask == 0) {
        out_.put(pendingByte);
        bitMask = 0x80;
        pendingByte = 0;
    }
}

void BitStreamCompressor::emitRun(std::uint8_t nextBit) {
    if (runLength == 0 && !started) {
        // The data begins with 1 bits (or nothing came since the reset): the
        // empty run of 0 bits has no code.
        started = true;
        putBit(0);
    } else {
        if (!started) {
            started = true;
            putBit(1);
        }
        int r = runLength - 1;
        if (r < 2) {
            putBit(1);
            putBit(r & 1);
        } else {
            r -= 2;
            putBit(0);
            if (r < 8) {
                putBit(1);
                for (int bit = 4; bit; bit >>= 1) putBit(r & bit);
            } else {
                r -= 8;
                if (nextBit == runBit) ++r;  // cut at 73 bits: 63 says the colour goes on
                putBit(0);
                for (int bit = 32; bit; bit >>= 1) putBit(r & bit);
            }
        }
    }
    runLength = 1;
    runBit = nextBit;
}

void BitStreamCompressor::compressByte(std::uint8_t value) {
    for (int mask = 0x80; mask; mask >>= 1) {
        std::uint8_t b = (value & mask) ? 0x80 : 0;
        if (runLength == kMaxRunLength || b != runBit) {
            emitRun(b);
        } else {
            ++runLength;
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

void writeBinBytes(ByteWriter& out, const Picture& picture, const GrayLevelMap& map, bool compress,
                   bool oneLine) {
    const int lastPlane = picture.levelCount == 2 ? 0 : picture.levelCount == 4 ? 1 : 2;
    const int height = picture.height;
    const int bytesPerRow = compress ? 30 : plainBytesPerRow(picture.width);
    for (int b : {0x4D, 0x56, 0x02, 0x01, lastPlane, int(picture.width), bytesPerRow, height})
        out.put(static_cast<std::uint8_t>(b));
    if (compress) {
        out.put(oneLine ? 3 : 2);
        BitStreamCompressor stream(out);
        auto feedRow = [&](int row, int plane) {
            for (int column = 1; column <= 30; ++column)
                stream.compressByte(packPlaneByte(picture, map, column, row, plane));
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
                out.put(packPlaneByte(picture, map, column, row, plane));
    };
    // Two planes go in the order the calculator's 4-level program copies them.
    if (lastPlane == 1) {
        writePlane(1);
        writePlane(0);
    } else {
        for (int plane = 0; plane <= lastPlane; ++plane) writePlane(plane);
    }
}

ResultText writeBinFile(AppState& app, const Text& name, bool compress) {
    WrittenFile file(app.pc.files, cp437ToUtf8(name) + ".bin");
    if (!file.created()) return "Couldn't create the file: " + name + ".bin !";
    writeBinBytes(file.out(), app.picture, app.levels.grayLevelMap, compress,
                  app.settings.useOneLineCompression != 0);
    return closeOutput(file, name + ".bin", "OK");
}

void saveBinCommand(AppState& app) {
    static const FileCommandShape kShape{true,
                                         "ERROR: Exporting BIN",
                                         "Enter Output-filename",
                                         ".BIN",
                                         "Exporting BIN !",
                                         "Converting Picture to BIN.....",
                                         "ERROR: Writing BIN-file"};
    runFileCommand(app, kShape, nullptr, [&app](const Text& name) {
        return writeBinFile(app, name, app.settings.useCompression != 0);
    });
}

}  // namespace mv
