#include "import/FileReading.h"

#include <algorithm>
#include <cstring>

namespace mv {

ResultText readFailure(const std::string& reason) {
    // Keeps the alert inside the screen whatever the system's wording.
    return "Can't read file: " + reason.substr(0, 48);
}

bool BlockReader::refill() {
    if (atEnd_ || failure_) return false;
    blockStart_ += end_;
    pos_ = 0;
    end_ = 0;
    ReadResult r = file_.read(block_.data(), block_.size());
    if (r.error) {
        failure_ = r.error;
        return false;
    }
    end_ = r.count;
    if (end_ < block_.size()) atEnd_ = true;
    return end_ > 0;
}

std::size_t BlockReader::read(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (pos_ == end_ && !refill()) break;
        std::size_t take = std::min(n - got, end_ - pos_);
        std::memcpy(out + got, block_.data() + pos_, take);
        pos_ += take;
        got += take;
    }
    return got;
}

bool BlockReader::seek(std::uint64_t position) {
    if (failure_) return false;
    if (position >= blockStart_ && position - blockStart_ < end_) {
        pos_ = static_cast<std::size_t>(position - blockStart_);
        return true;
    }
    if (!file_.seek(position)) {
        failure_ = "cannot move the read position";
        return false;
    }
    blockStart_ = position;
    pos_ = 0;
    end_ = 0;
    atEnd_ = false;
    return true;
}

}  // namespace mv
