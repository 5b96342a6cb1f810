// Block-wise reading of an input file, and the bit reader of the BMP pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import/Import.h"
#include "platform/Platform.h"

namespace mv {

// The alert text for a read or seek the system refused (other than end of file).
ResultText readFailure(const std::string& reason);

// Serves bytes out of 4 KiB blocks so that a pixel never costs a system call.
class BlockReader {
  public:
    explicit BlockReader(InputFile& file) : file_(file) {}

    // Copies up to n bytes; fewer at the end of the file or after a failure.
    std::size_t read(std::uint8_t* out, std::size_t n);
    // The next byte; false at the end of the file or after a failure.
    bool next(std::uint8_t& byte) {
        if (pos_ == end_ && !refill()) return false;
        byte = block_[pos_++];
        return true;
    }
    // Moves to a byte position; a position past the end reads as the end.
    bool seek(std::uint64_t position);
    // The position of the next byte read.
    std::uint64_t position() const { return blockStart_ + pos_; }
    // Why the system refused a read or a seek; empty while none was refused.
    const std::optional<std::string>& failure() const { return failure_; }

  private:
    bool refill();

    InputFile& file_;
    std::array<std::uint8_t, 4096> block_{};
    std::uint64_t blockStart_ = 0;  // file position of block_[0]
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    std::optional<std::string> failure_;
};

// Takes colour indices of n bits (1 to 8) from the most significant end of
// each byte. An index may not straddle two bytes: that marks the reader failed.
class BitReader {
  public:
    explicit BitReader(BlockReader& source) : source_(source) {}

    unsigned readBits(int n) {
        if (bitsLeft_ == 0) {
            std::uint8_t byte = 0;
            current_ = source_.next(byte) ? byte : 0;  // missing bytes read as index 0
            bitsLeft_ = 8;
        }
        if (n > bitsLeft_) {
            failed_ = true;
            return 0;
        }
        unsigned value = static_cast<unsigned>(current_) >> (8 - n);
        current_ = static_cast<std::uint8_t>(current_ << n);
        bitsLeft_ -= n;
        return value;
    }
    bool failed() const { return failed_; }

  private:
    BlockReader& source_;
    std::uint8_t current_ = 0;
    int bitsLeft_ = 0;
    bool failed_ = false;
};

}  // namespace mv
