/*
 * Chooses, path by path, between the real file system and a stream kept in memory. openRead sends
 * a path to openStream when it is "-", is already in streams_, or is a FIFO or character device by
 * stat; openStream has capture fill the Stream once and returns a MemoryInput over it. A
 * MemoryInput has its own position but only refers to the Stream, so the CommandFiles must outlive
 * the readers it hands out.
 */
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
    explicit MemoryInput(const CommandFiles::Stream& stream) : stream_(stream) {}
    ReadResult read(std::uint8_t* buffer, std::size_t n) override {
        std::size_t count = 0;
        while (count < n && pos_ < stream_.size) {
            // Division finds the piece because capture starts a new one only when the last is
            // full. With pieces of 1048576 bytes, position 1048580 is byte 4 of piece 1.
            const auto& piece = stream_.pieces[static_cast<std::size_t>(pos_ / kPiece)];
            const std::size_t at = static_cast<std::size_t>(pos_ % kPiece);
            const std::size_t take = std::min(n - count, piece.size() - at);
            std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(at), take, buffer + count);
            count += take;
            pos_ += take;
        }
        // The bytes that came before a failure are served first; the error goes with the read that
        // runs out of them.
        if (count < n && !stream_.error.empty()) return {count, stream_.error};
        return {count, std::nullopt};
    }
    std::optional<std::uint64_t> size() override {
        // After a failed read the true length is unknown, so no size is given rather than that of
        // the kept part.
        if (!stream_.error.empty()) return std::nullopt;
        return stream_.size;
    }
    bool seek(std::uint64_t position) override {
        pos_ = std::min(position, stream_.size);
        return true;
    }
    void close() override {}

  private:
    static constexpr std::size_t kPiece = CommandFiles::kPieceBytes;
    const CommandFiles::Stream& stream_;
    std::uint64_t pos_ = 0;
};

}  // namespace

void CommandFiles::capture(Stream& stream, int fd) {
    const std::uint64_t most = mostBytes_ + 1;
    while (stream.size < most) {
        if (stream.pieces.empty() || stream.pieces.back().size() == kPieceBytes) {
            stream.pieces.emplace_back();
            stream.pieces.back().reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, most - stream.size)));
        }
        std::vector<std::uint8_t>& piece = stream.pieces.back();
        const std::size_t had = piece.size();
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(kPieceBytes - had, most - stream.size));
        // The piece grows for the read and is cut back to what came, so a short read is continued
        // in the same piece.
        piece.resize(had + want);
        ssize_t n = real::sys::systemCalls().read(fd, piece.data() + had, want);
        piece.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) {
            stream.error = std::strerror(errno);
            break;
        }
        if (n == 0) break;
        stream.size += static_cast<std::uint64_t>(n);
    }
}

std::unique_ptr<InputFile> CommandFiles::openStream(const std::string& path, std::string& refusal) {
    Stream* stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(streamsLock_);
        // A map's nodes stay in place when others are added, so the pointer holds after
        // streamsLock_ is released; the slow reading then happens under the stream's own lock.
        stream = &streams_[path];
    }
    std::lock_guard<std::mutex> reading(stream->reading);
    if (!stream->read) {
        if (path == "-") {
            capture(*stream, standardInput_);
        } else {
            // A pipe is read once: a second opening would find its bytes gone.
            const int fd = real::sys::systemCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                refusal = std::strerror(errno);
                return nullptr;
            }
            capture(*stream, fd);
            real::sys::systemCalls().close(fd);
        }
        stream->read = true;
    }
    return std::make_unique<MemoryInput>(*stream);
}

std::unique_ptr<InputFile> CommandFiles::openRead(const std::string& path, std::string& refusal) {
    refusal.clear();
    bool held = path == "-";
    if (!held) {
        std::lock_guard<std::mutex> lock(streamsLock_);
        held = streams_.count(path) != 0;
    }
    if (held) return openStream(path, refusal);
    struct stat st {};
    if (real::sys::systemCalls().stat(path.c_str(), &st) != 0 ||
        !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return real_.openRead(path, refusal);
    return openStream(path, refusal);
}

}  // namespace mv::convert
