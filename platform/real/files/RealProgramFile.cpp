#include "platform/real/files/RealProgramFile.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/real/RealFacets.h"
#include "platform/real/Sys.h"

namespace mv::real {
namespace {

// The settings as the executable holds them. Volatile, so every start reads
// what the file carries rather than a value folded in at compile time. The
// section name must match kSettingsSection.
[[gnu::section(".mvsettings"),
  gnu::used]] const volatile std::uint8_t imageSettings[kSettingsBytes] = {
    0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 85, 170, 255, 0, 43, 85, 128, 170, 213, 255};

std::string because(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Removes the new images that stores killed before their rename left beside
// the program: names of our own pattern whose process no longer runs.
void removeLeftovers(sys::Calls& calls, const std::string& folder, const std::string& base) {
    const std::string prefix = "." + base + ".new-";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = name.substr(prefix.size());
        std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos ||
            rest.find_first_not_of("0123456789-") != std::string::npos) {
            continue;
        }
        long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            calls.unlink((folder + "/" + name).c_str());
        }
    }
    ::closedir(d);
}

std::string baseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- The settings block in the ELF file ------------------------------------

template <class Ehdr, class Shdr>
std::optional<std::uint64_t> findIn(std::span<const std::uint8_t> image, std::string& why) {
    const std::uint64_t size = image.size();
    Ehdr eh;
    if (size < sizeof eh) {
        why = "shorter than an ELF header";
        return std::nullopt;
    }
    std::memcpy(&eh, image.data(), sizeof eh);
    if (eh.e_shoff == 0 || eh.e_shoff > size || eh.e_shentsize != sizeof(Shdr)) {
        why = "no usable section header table";
        return std::nullopt;
    }
    const std::uint64_t fitting = (size - eh.e_shoff) / sizeof(Shdr);
    auto header = [&](std::uint64_t i, Shdr& sh) {
        if (i >= fitting) return false;
        std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof(Shdr), sizeof sh);
        return true;
    };
    std::uint64_t count = eh.e_shnum;
    std::uint64_t namesIndex = eh.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        // Large tables keep their true count and name-table index in entry 0.
        Shdr first{};
        if (!header(0, first)) {
            why = "section header table outside the file";
            return std::nullopt;
        }
        if (count == 0) count = first.sh_size;
        if (namesIndex == SHN_XINDEX) namesIndex = first.sh_link;
    }
    if (count > fitting) {
        why = "section header table outside the file";
        return std::nullopt;
    }
    Shdr names{};
    if (namesIndex >= count || !header(namesIndex, names) || names.sh_type != SHT_STRTAB ||
        names.sh_offset > size || names.sh_size > size - names.sh_offset) {
        why = "no usable section name table";
        return std::nullopt;
    }
    const std::uint8_t* nameTable = image.data() + names.sh_offset;
    int matches = 0;
    std::optional<std::uint64_t> offset;
    for (std::uint64_t i = 0; i < count; ++i) {
        Shdr sh{};
        if (!header(i, sh)) break;
        if (sh.sh_name >= names.sh_size || names.sh_size - sh.sh_name < sizeof kSettingsSection ||
            std::memcmp(nameTable + sh.sh_name, kSettingsSection, sizeof kSettingsSection) != 0) {
            continue;
        }
        ++matches;
        if (sh.sh_type == SHT_PROGBITS && sh.sh_size >= kSettingsBytes && sh.sh_offset <= size &&
            size - sh.sh_offset >= kSettingsBytes) {
            offset = sh.sh_offset;
        }
    }
    if (matches != 1) {
        why = "settings section found " + std::to_string(matches) + " times";
        return std::nullopt;
    }
    if (!offset) why = "settings section lies outside the file";
    return offset;
}

// ---- The file ----------------------------------------------------------------

class ElfProgramFile final : public ProgramFile {
  public:
    ElfProgramFile(sys::Calls& calls, std::string path, const SettingsBytes& initial)
        : calls_(calls), path_(std::move(path)), initial_(initial) {}

    std::string path() override { return path_; }
    SettingsBytes initialSettings() override { return initial_; }

    std::optional<ProgramFileProblem> probe() override {
        Image image;
        if (auto error = readImage(image))
            return ProgramFileProblem{ProgramFileFault::readOnly, *error};
        // The running file cannot be opened for writing on Linux; a store
        // needs the file writable and a new file beside it, so check those.
        if (calls_.faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
            return ProgramFileProblem{ProgramFileFault::readOnly, because(path_)};
        }
        std::string folder = folderOf(path_);
        if (calls_.faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            return ProgramFileProblem{ProgramFileFault::readOnly, because(folder)};
        }
        // In a sticky folder (such as /tmp) only an owner may rename over the file.
        struct stat dir {};
        if (calls_.stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && ::geteuid() != 0 &&
            image.st.st_uid != ::geteuid() && dir.st_uid != ::geteuid()) {
            return ProgramFileProblem{ProgramFileFault::readOnly,
                                      folder + ": sticky folder, the file belongs to another user"};
        }
        std::string why;
        if (!findSettingsOffset(image.bytes, why)) {
            return ProgramFileProblem{ProgramFileFault::damaged, why};
        }
        return std::nullopt;
    }

    using ProgramFile::store;
    std::optional<std::string> store(const SettingsBytes& bytes,
                                     const SettingsMask& changed) override {
        // Another copy of the program may store at the same time: under the lock, the file
        // is read as it is now, and only the bytes this one changed are written.
        int lock = -1;
        if (auto error = lockProgram(lock)) return error;
        Image image;
        std::optional<std::string> error = readImage(image);
        if (!error) {
            std::string why;
            auto offset = findSettingsOffset(image.bytes, why);
            if (!offset) {
                error = path_ + ": " + why;
            } else {
                for (std::size_t i = 0; i < kSettingsBytes; ++i)
                    if (changed[i]) image.bytes[*offset + i] = bytes[i];
                error = replaceWith(image);
            }
        }
        // Closing lets the next store in, once the new file is under the name.
        calls_.close(lock);
        return error;
    }

  private:
    // Holds the lock of the file under the program's name: a file renamed over it while
    // this waited is a newer one, whose lock is taken instead.
    std::optional<std::string> lockProgram(int& lock) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            lock = calls_.open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (lock < 0) return because(path_);
            struct stat held {};
            struct stat named {};
            if (calls_.flock(lock, LOCK_EX) != 0 || calls_.fstat(lock, &held) != 0) {
                std::string error = because(path_);
                calls_.close(lock);
                return error;
            }
            if (calls_.stat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                named.st_ino == held.st_ino) {
                return std::nullopt;
            }
            calls_.close(lock);
        }
        return path_ + ": replaced again and again while waiting for its lock";
    }

    struct Attribute {
        std::string name;
        std::vector<std::uint8_t> value;
    };
    struct Image {
        std::vector<std::uint8_t> bytes;
        struct stat st {};
        // Every extended attribute: the ACL, file capabilities, user.* and the rest.
        std::vector<Attribute> attributes;
    };

    // Reads the attributes of the open program file; a file system without
    // them has none to keep.
    std::optional<std::string> readAttributes(int fd, std::vector<Attribute>& out) {
        std::vector<char> names;
        for (;;) {
            ssize_t n = calls_.flistxattr(fd, nullptr, 0);
            if (n < 0) return errno == ENOTSUP ? std::nullopt : std::optional(std::string());
            names.resize(static_cast<std::size_t>(n));
            n = calls_.flistxattr(fd, names.data(), names.size());
            if (n >= 0) {
                names.resize(static_cast<std::size_t>(n));
                break;
            }
            if (errno != ERANGE)
                return std::string();  // ERANGE: the list grew meanwhile, ask again
        }
        for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
            Attribute a{&names[at], {}};
            for (;;) {
                ssize_t n = calls_.fgetxattr(fd, a.name.c_str(), nullptr, 0);
                if (n < 0) return a.name;
                a.value.resize(static_cast<std::size_t>(n));
                n = calls_.fgetxattr(fd, a.name.c_str(), a.value.data(), a.value.size());
                if (n >= 0) {
                    a.value.resize(static_cast<std::size_t>(n));
                    break;
                }
                if (errno != ERANGE) return a.name;
            }
            out.push_back(std::move(a));
        }
        return std::nullopt;
    }

    std::optional<std::string> readImage(Image& image) {
        int fd = calls_.open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return because(path_);
        std::optional<std::string> error;
        if (calls_.fstat(fd, &image.st) != 0) {
            error = because(path_);
        } else if (!S_ISREG(image.st.st_mode)) {
            error = path_ + ": not a regular file";
        } else if (auto failed = readAttributes(fd, image.attributes)) {
            error = because(failed->empty() ? path_ : path_ + " (" + *failed + ")");
        } else {
            image.bytes.resize(static_cast<std::size_t>(image.st.st_size));
            std::size_t got = 0;
            for (;;) {
                if (got == image.bytes.size()) image.bytes.resize(got + 65536);
                ssize_t r = calls_.read(fd, image.bytes.data() + got, image.bytes.size() - got);
                if (r < 0) {
                    error = because(path_);
                    break;
                }
                if (r == 0) break;
                got += static_cast<std::size_t>(r);
            }
            image.bytes.resize(got);
        }
        calls_.close(fd);
        return error;
    }

    // Writes the new image to a file of its own beside the program, makes it
    // durable, then renames it over the program: the program file is always
    // either the old one or the new one, whole.
    std::optional<std::string> replaceWith(const Image& image) {
        const std::string folder = folderOf(path_);
        std::string temporary;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = folder + "/." + baseOf(path_) + ".new-" + std::to_string(::getpid()) + "-" +
                        std::to_string(++serial_);
            fd = calls_.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return because(folder);

        std::optional<std::string> error;
        if (!calls_.writeAll(fd, image.bytes.data(), image.bytes.size())) {
            error = because(temporary);
        } else {
            if (image.st.st_uid != ::geteuid() || image.st.st_gid != ::getegid()) {
                // Keeping the owner is possible only with privileges; without
                // them the new file is ours, which is no reason to give up.
                [[maybe_unused]] int ignored = calls_.fchown(fd, image.st.st_uid, image.st.st_gid);
            }
            // Attributes after the owner (a change of owner drops capabilities)
            // and after the mode (which would narrow an ACL's mask).
            if (calls_.fchmod(fd, image.st.st_mode & 07777) != 0) error = because(temporary);
            for (const Attribute& a : image.attributes) {
                if (error) break;
                if (calls_.fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0)
                    error = because(temporary + " (" + a.name + ")");
            }
            if (!error && calls_.fsync(fd) != 0) error = because(temporary);
        }
        int closed = calls_.close(fd);
        if (!error && closed != 0) error = because(temporary);
        if (!error && calls_.rename(temporary.c_str(), path_.c_str()) != 0) error = because(path_);
        if (error) {
            calls_.unlink(temporary.c_str());
            return error;
        }
        removeLeftovers(calls_, folder, baseOf(path_));
        // The rename is done; syncing the folder only hurries it to the disk,
        // and some file systems refuse to sync a folder at all.
        int dir = calls_.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            calls_.fsync(dir);
            calls_.close(dir);
        }
        return std::nullopt;
    }

    sys::Calls& calls_;
    std::string path_;
    SettingsBytes initial_;
    unsigned serial_ = 0;
};

std::string runningProgramPath(const std::string& argv0) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (char* resolved = ::realpath(argv0.c_str(), nullptr)) {
        std::string path = resolved;
        std::free(resolved);
        return path;
    }
    return argv0;
}

}  // namespace

std::optional<std::uint64_t> findSettingsOffset(std::span<const std::uint8_t> image,
                                                std::string& why) {
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
        why = "not an ELF file";
        return std::nullopt;
    }
    const std::uint8_t ownOrder =
        std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (image[EI_DATA] != ownOrder) {
        why = "ELF file of the other byte order";
        return std::nullopt;
    }
    if (image[EI_CLASS] == ELFCLASS64) return findIn<Elf64_Ehdr, Elf64_Shdr>(image, why);
    if (image[EI_CLASS] == ELFCLASS32) return findIn<Elf32_Ehdr, Elf32_Shdr>(image, why);
    why = "ELF file of an unknown class";
    return std::nullopt;
}

std::unique_ptr<ProgramFile> makeProgramFileAt(const std::string& path,
                                               const SettingsBytes& initial, sys::Calls& calls) {
    return std::make_unique<ElfProgramFile>(calls, path, initial);
}

std::unique_ptr<ProgramFile> makeProgramFile(const std::string& argv0) {
    SettingsBytes initial{};
    for (std::size_t i = 0; i < kSettingsBytes; ++i) initial[i] = imageSettings[i];
    return makeProgramFileAt(runningProgramPath(argv0), initial);
}

}  // namespace mv::real
