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
                std::string target, std::string name)
        : calls_(calls),
          pending_(pending),
          fd_(fd),
          temporary_(std::move(temporary)),
          target_(std::move(target)),
          name_(std::move(name)) {}
    ~PosixOutput() override { discard(); }
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        if (fd_ < 0) return false;
        return calls_.writeAll(fd_, bytes, n);
    }
    bool close() override {
        if (fd_ < 0) return false;
        bool holding;
        {
            std::lock_guard<std::mutex> lock(pending_.lock);
            holding = pending_.holding;
        }
        // A held output is synced with the others of its group when they are published.
        bool synced = holding || calls_.fsync(fd_) == 0;
        int fd = fd_;
        fd_ = -1;
        bool closed = calls_.close(fd) == 0;
        if (holding && synced && closed) {
            std::lock_guard<std::mutex> lock(pending_.lock);
            const std::uint64_t id = ++pending_.lastHeld;
            pending_.held[id] = {std::move(temporary_), target_};
            pending_.heldBy[std::this_thread::get_id()].push_back({id, name_});
            temporary_.clear();
            return true;
        }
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
    std::string name_;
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
    auto file = std::make_unique<PosixOutput>(calls_, pending_, fd, temporary, *target, path);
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

void RealFiles::holdOutputs() {
    std::lock_guard<std::mutex> lock(pending_.lock);
    pending_.holding = true;
}

std::vector<HeldOutput> RealFiles::takeHeld() {
    std::lock_guard<std::mutex> lock(pending_.lock);
    auto found = pending_.heldBy.find(std::this_thread::get_id());
    if (found == pending_.heldBy.end()) return {};
    std::vector<HeldOutput> outputs = std::move(found->second);
    pending_.heldBy.erase(found);
    return outputs;
}

std::vector<bool> RealFiles::publish(const std::vector<HeldOutput>& outputs) {
    std::vector<PendingFolderSyncs::Held> files;
    {
        std::lock_guard<std::mutex> lock(pending_.lock);
        for (const HeldOutput& output : outputs) {
            auto found = pending_.held.find(output.id);
            files.push_back(found == pending_.held.end() ? PendingFolderSyncs::Held{}
                                                         : std::move(found->second));
            if (found != pending_.held.end()) pending_.held.erase(found);
        }
    }
    // One sync of each file system the temporaries lie on; where that is refused, or the
    // folder cannot be opened to find it, each file is synced alone.
    std::map<std::string, bool> folderSynced;
    std::map<dev_t, bool> systemSynced;
    for (const PendingFolderSyncs::Held& file : files) {
        if (file.temporary.empty()) continue;
        const std::string folder = folderPart(file.target);
        if (folderSynced.count(folder)) continue;
        bool synced = false;
        int dir =
            calls_.open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (dir >= 0 && calls_.fstat(dir, &st) == 0) {
            auto known = systemSynced.find(st.st_dev);
            if (known == systemSynced.end())
                known = systemSynced.emplace(st.st_dev, calls_.syncfs(dir) == 0).first;
            synced = known->second;
        }
        if (dir >= 0) calls_.close(dir);
        folderSynced[folder] = synced;
    }
    std::vector<bool> published(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const PendingFolderSyncs::Held& file = files[i];
        if (file.temporary.empty()) continue;
        bool synced = folderSynced[folderPart(file.target)];
        if (!synced) {
            int fd = calls_.open(file.temporary.c_str(), O_WRONLY | O_CLOEXEC);
            synced = fd >= 0 && calls_.fsync(fd) == 0;
            if (fd >= 0) calls_.close(fd);
        }
        if (!synced || calls_.rename(file.temporary.c_str(), file.target.c_str()) != 0) {
            calls_.unlink(file.temporary.c_str());
            continue;
        }
        published[i] = true;
        std::lock_guard<std::mutex> lock(pending_.lock);
        pending_.folders.insert(folderPart(file.target));
    }
    syncFolders();
    return published;
}

bool RealFiles::remove(const std::string& path) {
    // A held output of the name would take it back at its publishing: it goes first, as
    // it would have been under the name already.
    std::optional<std::string> target = targetOf(calls_, path);
    std::string dropped;
    {
        std::lock_guard<std::mutex> lock(pending_.lock);
        for (auto it = pending_.held.begin(); target && it != pending_.held.end(); ++it) {
            if (it->second.target != *target) continue;
            dropped = std::move(it->second.temporary);
            pending_.held.erase(it);
            break;
        }
    }
    if (!dropped.empty()) calls_.unlink(dropped.c_str());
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
