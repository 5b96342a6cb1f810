#include "import/FileReading.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace mv {

ResultText readFailure(const std::string& reason) {
    // Keeps the alert inside the screen whatever the system's wording.
    return "Can't read file: " + reason.substr(0, 48);
}

ResultText tooLargeToRead(std::uint64_t mostBytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const std::string limit = mostBytes % kMiB == 0 ? std::to_string(mostBytes / kMiB) + " MiB"
                                                    : std::to_string(mostBytes) + " bytes";
    return "File over " + limit + ", too large to read !";
}

ResultText readWholeFile(Files& files, const std::string& path, std::vector<std::uint8_t>& bytes,
                         std::uint64_t mostBytes, const HeadCheck& checkHead) {
    std::string refusal;
    std::unique_ptr<InputFile> file = files.openRead(path, refusal);
    if (!file) return refusal.empty() ? "File doesn't exist !" : readFailure(refusal);
    std::optional<std::uint64_t> size = file->size();
    if (size && *size > mostBytes) return tooLargeToRead(mostBytes);
    // The whole file in one read when its size is known; a byte more asked sees its end.
    const std::size_t start = bytes.size();
    std::size_t chunk = size ? static_cast<std::size_t>(*size) + 1 : 65536;
    // The head first, alone, when someone would judge the file by it.
    if (checkHead) chunk = std::min<std::size_t>(chunk, kHeadBytes);
    bool headChecked = !checkHead;
    for (;;) {
        // Never more than one byte past the limit, however long the stream runs.
        const std::uint64_t held = bytes.size() - start;
        chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, mostBytes + 1 - held));
        const std::size_t had = bytes.size();
        bytes.resize(had + chunk);
        ReadResult r = file->read(bytes.data() + had, chunk);
        bytes.resize(had + r.count);
        if (r.error) return readFailure(*r.error);
        if (bytes.size() - start > mostBytes) return tooLargeToRead(mostBytes);
        if (!headChecked) {
            headChecked = true;
            if (ResultText refusal = checkHead(std::span<const std::uint8_t>(bytes).subspan(start));
                !refusal.empty())
                return refusal;
            if (r.count < chunk) break;
            // The rest in one read when the size is known.
            const std::uint64_t held = bytes.size() - start;
            chunk = size && *size >= held ? static_cast<std::size_t>(*size - held) + 1 : 65536;
            continue;
        }
        if (r.count < chunk) break;
        chunk = 65536;  // it grew since it was measured
    }
    file->close();
    return "OK";
}

bool BlockReader::refill() {
    if (atEnd_ || failure_) return false;
    // Must come before end_ is cleared: the next block begins where the old one's bytes ended.
    blockStart_ += end_;
    pos_ = 0;
    end_ = 0;
    ReadResult r = file_.read(block_.data(), block_.size());
    if (r.error) {
        failure_ = r.error;
        return false;
    }
    end_ = r.count;
    // A short block marks the end: a 5000-byte file gives 4096, then 904.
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
    // With those 904 bytes held from 4096, position 4100 just sets pos_ to 4; 5000 lies outside
    // and moves the file.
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
