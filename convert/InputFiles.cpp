#include "convert/InputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/real/Sys.h"

namespace mv::convert {
namespace {

// A stream's bytes as a file: its size is what was read, so the readers' size
// checks see a stream over the bound as a file over it.
class MemoryInput final : public InputFile {
  public:
    MemoryInput(const std::vector<std::uint8_t>& bytes, const std::string& error)
        : bytes_(bytes), error_(error) {}
    ReadResult read(std::uint8_t* buffer, std::size_t n) override {
        const std::size_t from = std::min(pos_, bytes_.size());
        const std::size_t count = std::min(n, bytes_.size() - from);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), count, buffer);
        pos_ += count;
        if (count < n && !error_.empty()) return {count, error_};
        return {count, std::nullopt};
    }
    std::optional<std::uint64_t> size() override {
        if (!error_.empty()) return std::nullopt;
        return bytes_.size();
    }
    bool seek(std::uint64_t position) override {
        pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, bytes_.size() + 1));
        return true;
    }
    void close() override {}

  private:
    const std::vector<std::uint8_t>& bytes_;
    const std::string& error_;
    std::size_t pos_ = 0;
};

}  // namespace

CommandFiles::Stream& CommandFiles::capture(const std::string& path, int fd) {
    Stream& stream = streams_[path];
    const std::uint64_t most = mostBytes_ + 1;
    std::uint8_t block[65536];
    while (stream.bytes.size() < most) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof block, most - stream.bytes.size()));
        ssize_t n = real::sys::read(fd, block, want);
        if (n < 0) {
            stream.error = std::strerror(errno);
            break;
        }
        if (n == 0) break;
        stream.bytes.insert(stream.bytes.end(), block, block + n);
    }
    return stream;
}

std::unique_ptr<InputFile> CommandFiles::openRead(const std::string& path, std::string& refusal) {
    refusal.clear();
    std::lock_guard<std::mutex> lock(streamsLock_);
    auto held = streams_.find(path);
    if (held != streams_.end())
        return std::make_unique<MemoryInput>(held->second.bytes, held->second.error);
    if (path == "-") {
        Stream& stream = capture(path, standardInput_);
        return std::make_unique<MemoryInput>(stream.bytes, stream.error);
    }
    struct stat st {};
    if (real::sys::stat(path.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return real_.openRead(path, refusal);
    // A pipe is read once: a second opening would find its bytes gone.
    const int fd = real::sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        refusal = std::strerror(errno);
        return nullptr;
    }
    Stream& stream = capture(path, fd);
    real::sys::close(fd);
    return std::make_unique<MemoryInput>(stream.bytes, stream.error);
}

}  // namespace mv::convert
