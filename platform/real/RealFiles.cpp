/*
 * Opens, creates, removes and lists files through the POSIX calls. An open checks the descriptor
 * with fstat before handing it out, so the reading and writing objects only hold regular files,
 * and each object owns its descriptor until it is closed or destroyed. What opens for reading but
 * turns out to be something else still yields an object, one that carries the reason to the first
 * read. The two listings read the folder afresh at each call and keep no state between calls.
 */
#include "platform/real/RealFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/real/Sys.h"

namespace mv::real {
namespace {

class PosixInput final : public InputFile {
  public:
    explicit PosixInput(int fd) : fd_(fd) {}
    ~PosixInput() override { close(); }
    // Short reads are joined until n bytes are in or the file ends. Fewer bytes without an error
    // therefore mean end of file: asking 100 of a 60-byte file gives 60, the next call 0. On an
    // error the count still tells how many bytes arrived before it.
    ReadResult read(std::uint8_t* buffer, std::size_t n) override {
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = sys::read(fd_, buffer + got, n - got);
            if (r < 0) return {got, std::string(std::strerror(errno))};
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        return {got, std::nullopt};
    }
    std::optional<std::uint64_t> size() override {
        struct stat st {};
        if (sys::fstat(fd_, &st) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }
    bool seek(std::uint64_t position) override {
        return sys::lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
    }
    // May be called repeatedly: the -1 keeps the destructor from closing a descriptor number that
    // may by then belong to another file.
    void close() override {
        if (fd_ >= 0) sys::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// An opened name that is no regular file: every operation reports why.
class RefusedInput final : public InputFile {
  public:
    explicit RefusedInput(std::string why) : why_(std::move(why)) {}
    ReadResult read(std::uint8_t*, std::size_t) override { return {0, why_}; }
    std::optional<std::uint64_t> size() override { return std::nullopt; }
    bool seek(std::uint64_t) override { return false; }
    void close() override {}

  private:
    std::string why_;
};

class PosixOutput final : public OutputFile {
  public:
    explicit PosixOutput(int fd) : fd_(fd) {}
    ~PosixOutput() override {
        if (fd_ >= 0) sys::close(fd_);
    }
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        if (fd_ < 0) return false;
        return sys::writeAll(fd_, bytes, n);
    }
    bool close() override {
        if (fd_ < 0) return false;
        int fd = fd_;
        // Cleared before the close, so that even a failed one is not tried again by the
        // destructor; a second call returns false.
        fd_ = -1;
        return sys::close(fd) == 0;
    }

  private:
    int fd_;
};

}  // namespace

// A null result with an empty refusal means that the name does not exist; with a text, that the
// open failed for that reason.
std::unique_ptr<InputFile> RealFiles::openRead(const std::string& path, std::string& refusal) {
    // Non-blocking, so that a FIFO given as a name cannot hang the open.
    int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        bool missing = errno == ENOENT || errno == ENOTDIR;
        refusal = missing ? std::string() : std::strerror(errno);
        return nullptr;
    }
    refusal.clear();
    struct stat st {};
    if (sys::fstat(fd, &st) != 0) {
        // Copied before the close, which may change errno.
        std::string why = std::strerror(errno);
        sys::close(fd);
        return std::make_unique<RefusedInput>(why);
    }
    if (!S_ISREG(st.st_mode)) {
        // A folder opens on Linux; its reads would fail one by one, so the
        // reason is told at the first read instead.
        sys::close(fd);
        return std::make_unique<RefusedInput>(S_ISDIR(st.st_mode) ? std::strerror(EISDIR)
                                                                  : "Not a regular file");
    }
    return std::make_unique<PosixInput>(fd);
}

std::unique_ptr<OutputFile> RealFiles::create(const std::string& path) {
    // Non-blocking, so that a FIFO nobody reads fails at once instead of
    // waiting for a reader; links are followed, as cp does.
    int fd = sys::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    int flags = -1;
    // A FIFO that has a reader passes the open and is turned away here. The non-blocking flag has
    // then done its work and is taken off, the other flags kept.
    if (sys::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (flags = sys::fcntl(fd, F_GETFL, 0)) < 0 ||
        sys::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        sys::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixOutput>(fd);
}

bool RealFiles::remove(const std::string& path) {
    return sys::unlink(path.c_str()) == 0;
}

// Names of regular files only, sorted by byte value, so capitals precede small letters. A folder
// that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> RealFiles::listFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::string dir = folder.empty() ? "." : folder;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry whose stat fails, such as a dangling link, is left out.
        if (sys::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Unlike listFolder, this includes folders and keeps the order readdir gives, so a caller that
// needs an order must sort.
std::vector<FolderEntry> RealFiles::listEntries(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::string dir = folder.empty() ? "." : folder;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return entries;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (sys::stat((dir + "/" + name).c_str(), &st) != 0) continue;
        bool isFolder = S_ISDIR(st.st_mode);
        if (!isFolder && !S_ISREG(st.st_mode)) continue;
        // The name is moved away here, so the path for stat has to be built before.
        entries.push_back({std::move(name), isFolder, static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtime)});
    }
    ::closedir(d);
    return entries;
}

}  // namespace mv::real
