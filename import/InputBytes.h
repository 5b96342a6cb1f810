// A PictureInput read a byte at a time out of a block, for the decoders in the core.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "import/Decoded.h"

namespace mv {

class InputBytes {
  public:
    explicit InputBytes(PictureInput input) : input_(input) {}

    // The next byte, or -1 at the end (or after a failure).
    int next() {
        if (pos_ == end_ && !refill()) return -1;
        return block_[pos_++];
    }
    // The next byte left unread, or -1 at the end.
    int peek() {
        if (pos_ == end_ && !refill()) return -1;
        return block_[pos_];
    }
    // Copies up to n bytes; fewer only at the end.
    std::size_t read(std::uint8_t* to, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            if (pos_ == end_ && !refill()) break;
            const std::size_t take = std::min(n - got, end_ - pos_);
            std::memcpy(to + got, block_.data() + pos_, take);
            pos_ += take;
            got += take;
        }
        return got;
    }
    // Moves to a byte position; false where the input cannot.
    bool seek(std::uint64_t position) {
        if (position >= start_ && position - start_ <= end_) {
            pos_ = static_cast<std::size_t>(position - start_);
            return true;
        }
        if (!input_.seek || !input_.seek(input_.context, position)) return false;
        start_ = position;
        pos_ = end_ = 0;
        return true;
    }
    std::uint64_t position() const { return start_ + pos_; }

  private:
    bool refill() {
        start_ += end_;
        pos_ = 0;
        end_ = input_.read(input_.context, block_.data(), block_.size());
        return end_ > 0;
    }

    PictureInput input_;
    std::array<std::uint8_t, 4096> block_{};
    std::uint64_t start_ = 0;  // the input's position of block_[0]
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace mv
