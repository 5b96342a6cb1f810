#include "platform/real/files/RealFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/real/Sys.h"

namespace mv::real {
namespace {

class PosixInput final : public InputFile {
  public:
    PosixInput(sys::Calls& calls, int fd) : calls_(calls), fd_(fd) {}
    ~PosixInput() override { close(); }
    ReadResult read(std::uint8_t* buffer, std::size_t n) override {
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = calls_.read(fd_, buffer + got, n - got);
            if (r < 0) return {got, std::string(std::strerror(errno))};
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        return {got, std::nullopt};
    }
    std::optional<std::uint64_t> size() override {
        struct stat st {};
        if (calls_.fstat(fd_, &st) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }
    bool seek(std::uint64_t position) override {
        return calls_.lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
    }
    void close() override {
        if (fd_ >= 0) calls_.close(fd_);
        fd_ = -1;
    }

  private:
    sys::Calls& calls_;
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

std::string folderPart(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file an output replaces: a symbolic link is followed to its target, so that the
// link stays and the file it names takes the new bytes; nothing when it cannot be resolved.
std::optional<std::string> targetOf(sys::Calls& calls, const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (calls.lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) return at;
        char buffer[PATH_MAX];
        ssize_t n = calls.readlink(at.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0) return std::nullopt;
        std::string link(buffer, static_cast<std::size_t>(n));
        at = link[0] == '/' ? link : folderPart(at) + link;
    }
    errno = ELOOP;
    return std::nullopt;
}

// Six letters for a temporary's name; the exclusive create, not these, rules out a clash.
// `serial` tells apart the names one RealFiles makes when the system has no random bytes.
std::string randomLetters(std::uint64_t serial) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        std::uint64_t mix = (static_cast<std::uint64_t>(::getpid()) << 32) ^ serial ^
                            static_cast<std::uint64_t>(::clock());
        for (std::uint8_t& b : bytes) {
            b = static_cast<std::uint8_t>(mix);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string letters;
    for (std::uint8_t b : bytes) letters.push_back(kLetters[b % (sizeof kLetters - 1)]);
    return letters;
}

std::string temporaryNameFor(const std::string& target, std::uint64_t serial) {
    std::string base = target.substr(folderPart(target).size());
    // Room for the dot, the letters and the suffix within a name's 255 bytes.
    if (base.size() > 240) base.resize(240);
    return folderPart(target) + "." + base + "." + randomLetters(serial) + ".tmp";
}

// The rename is done; a folder that refuses a sync only delays it reaching the disk.
void syncFolder(sys::Calls& calls, const std::string& folder) {
    int dir = calls.open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        calls.fsync(dir);
        calls.close(dir);
    }
}

// A new file under a temporary name beside the target; close() renames it over the target.
class PosixOutput final : public OutputFile {
  public:
    PosixOutput(sys::Calls& calls, PendingFolderSyncs& pending, int fd, std::string temporary,
                std::string target)
        : calls_(calls),
          pending_(pending),
          fd_(fd),
          temporary_(std::move(temporary)),
          target_(std::move(target)) {}
    ~PosixOutput() override { discard(); }
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        if (fd_ < 0) return false;
        return calls_.writeAll(fd_, bytes, n);
    }
    bool close() override {
        if (fd_ < 0) return false;
        bool synced = calls_.fsync(fd_) == 0;
        int fd = fd_;
        fd_ = -1;
        bool closed = calls_.close(fd) == 0;
        if (!synced || !closed || calls_.rename(temporary_.c_str(), target_.c_str()) != 0) {
            calls_.unlink(temporary_.c_str());
            temporary_.clear();
            return false;
        }
        temporary_.clear();
        std::string folder = folderPart(target_);
        {
            std::lock_guard<std::mutex> lock(pending_.lock);
            if (pending_.deferred) {
                pending_.folders.insert(std::move(folder));
                return true;
            }
        }
        syncFolder(calls_, folder);
        return true;
    }
    void discard() override {
        if (fd_ >= 0) calls_.close(fd_);
        fd_ = -1;
        if (!temporary_.empty()) calls_.unlink(temporary_.c_str());
        temporary_.clear();
    }

  private:
    sys::Calls& calls_;
    PendingFolderSyncs& pending_;
    int fd_;
    std::string temporary_;
    std::string target_;
};

}  // namespace

std::unique_ptr<InputFile> RealFiles::openRead(const std::string& path, std::string& refusal) {
    // Non-blocking, so that a FIFO given as a name cannot hang the open.
    int fd = calls_.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        bool missing = errno == ENOENT || errno == ENOTDIR;
        refusal = missing ? std::string() : std::strerror(errno);
        return nullptr;
    }
    refusal.clear();
    struct stat st {};
    if (calls_.fstat(fd, &st) != 0) {
        std::string why = std::strerror(errno);
        calls_.close(fd);
        return std::make_unique<RefusedInput>(why);
    }
    if (!S_ISREG(st.st_mode)) {
        // A folder opens on Linux; its reads would fail one by one, so the
        // reason is told at the first read instead.
        calls_.close(fd);
        return std::make_unique<RefusedInput>(S_ISDIR(st.st_mode) ? std::strerror(EISDIR)
                                                                  : "Not a regular file");
    }
    return std::make_unique<PosixInput>(calls_, fd);
}

std::unique_ptr<OutputFile> RealFiles::create(const std::string& path, std::string& refusal) {
    refusal.clear();
    auto refused = [&refusal](int error) -> std::unique_ptr<OutputFile> {
        refusal = std::strerror(error);
        return nullptr;
    };
    std::optional<std::string> target = targetOf(calls_, path);
    if (!target) return refused(errno == 0 ? EINVAL : errno);
    struct stat old {};
    const bool replacing = calls_.stat(target->c_str(), &old) == 0;
    if (!replacing && errno != ENOENT) return refused(errno);
    // A FIFO or a device is no place for an output, and a file that may not be written
    // is refused as an open for writing would refuse it.
    if (replacing && !S_ISREG(old.st_mode)) {
        if (S_ISDIR(old.st_mode)) return refused(EISDIR);
        refusal = "Not a regular file";
        return nullptr;
    }
    if (replacing && calls_.faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0)
        return refused(errno);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryNameFor(*target, ++temporaries_);
        fd = calls_.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return refused(errno);
    }
    if (fd < 0) return refused(EEXIST);
    auto file = std::make_unique<PosixOutput>(calls_, pending_, fd, temporary, *target);
    if (replacing) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Only a privileged run can keep another owner; the file is then ours.
            [[maybe_unused]] int ignored = calls_.fchown(fd, old.st_uid, old.st_gid);
        }
        if (calls_.fchmod(fd, old.st_mode & 07777) != 0) return refused(errno);
    }
    return file;
}

void RealFiles::deferFolderSyncs() {
    std::lock_guard<std::mutex> lock(pending_.lock);
    pending_.deferred = true;
}

void RealFiles::syncFolders() {
    std::set<std::string> folders;
    {
        std::lock_guard<std::mutex> lock(pending_.lock);
        folders.swap(pending_.folders);
    }
    for (const std::string& folder : folders) syncFolder(calls_, folder);
}

bool RealFiles::remove(const std::string& path) {
    return calls_.unlink(path.c_str()) == 0;
}

std::vector<std::string> RealFiles::listFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::string dir = folder.empty() ? "." : folder;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (calls_.stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<FolderEntry> RealFiles::listEntries(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::string dir = folder.empty() ? "." : folder;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return entries;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (calls_.stat((dir + "/" + name).c_str(), &st) != 0) continue;
        bool isFolder = S_ISDIR(st.st_mode);
        if (!isFolder && !S_ISREG(st.st_mode)) continue;
        entries.push_back({std::move(name), isFolder, static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtime)});
    }
    ::closedir(d);
    return entries;
}

}  // namespace mv::real
