// Helpers of the tests that work on a copy of the real program file: temporary
// folders, the section table as binutils reads it, and starting the copy with
// a private /dev so that it never sees the machine's ports.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace mv::test {

// A pseudo-terminal whose other side stays open for the test; `locked` keeps
// its device refusing to open, as a serial device without hardware does.
class Pty {
  public:
    explicit Pty(bool locked = false) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0) return;
        if (!locked && ::unlockpt(master_) != 0) return;
        if (const char* name = ::ptsname(master_)) device_ = name;
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& device() const { return device_; }

  private:
    int master_ = -1;
    std::string device_;
};

inline constexpr std::uint8_t kFreshSettings[kSettingsBytes] = {
    0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 85, 170, 255, 0, 43, 85, 128, 170, 213, 255};

// A folder of its own under `base`, open to every user, removed with its contents.
class TempFolder {
  public:
    explicit TempFolder(const std::string& base = "/tmp") {
        std::string pattern = base + "/mv-settings-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        path_ = made ? made : "";
        if (made) ::chmod(made, 0755);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                       mode_t mode = 0755) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(path.c_str(), mode);
}

// A copy of the program looks for its modules in its own folder: the ones the
// build put beside the program go beside the copy too.
inline void copyModulesBeside(const std::string& program) {
    const std::string built = std::filesystem::path(MV_BINARY).parent_path();
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("morvane-", 0) == 0 && entry.path().extension() == ".so")
            std::filesystem::copy_file(entry.path(), folder / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

inline void putLe(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An access ACL in the kernel's form: owner rwx, nobody rwx, group r-x, others r-x.
inline std::vector<std::uint8_t> aclLettingNobodyWrite() {
    std::vector<std::uint8_t> b;
    putLe(b, 2, 4);  // version
    const std::uint32_t entries[][3] = {
        {0x01, 7, 0xFFFFFFFF},
        {0x02, 7, 65534},
        {0x04, 5, 0xFFFFFFFF},
        {0x10, 7, 0xFFFFFFFF},
        {0x20, 5, 0xFFFFFFFF}};  // user_obj, user, group_obj, mask, other
    for (const auto& e : entries) {
        putLe(b, e[0], 2);
        putLe(b, e[1], 2);
        putLe(b, e[2], 4);
    }
    return b;
}

// A section of an ELF file as readelf lists it.
struct ElfSection {
    int index = -1;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

inline std::vector<std::pair<std::string, ElfSection>> sectionsOf(const std::string& path) {
    std::vector<std::pair<std::string, ElfSection>> sections;
    std::string listing = commandOutput("readelf -S -W '" + path + "' 2>/dev/null");
    static const std::regex line(
        R"(\[\s*(\d+)\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+))");
    for (std::sregex_iterator it(listing.begin(), listing.end(), line), end; it != end; ++it) {
        ElfSection s;
        s.index = std::stoi((*it)[1]);
        s.offset = std::stoull((*it)[3], nullptr, 16);
        s.size = std::stoull((*it)[4], nullptr, 16);
        sections.emplace_back((*it)[2], s);
    }
    return sections;
}

inline std::optional<ElfSection> sectionOf(const std::string& path, const std::string& name) {
    for (const auto& [n, s] : sectionsOf(path)) {
        if (n == name) return s;
    }
    return std::nullopt;
}

// How a copy of the program is started.
struct Launch {
    std::string program;          // absolute path of the copy
    bool readOnlyFolder = false;  // its folder bind-mounted read-only
    bool asNobody = false;        // run as the unprivileged user nobody
    // Names to create in the private /dev, each a link to a pseudo-terminal.
    std::vector<std::pair<std::string, std::string>> devices;
    // Also namespaces of its own for IPC and process ids, with a private /tmp
    // (so its program folder must lie elsewhere); `before` runs there first,
    // and what it starts in the background ends with the program.
    bool privateTmp = false;
    std::string before;
    bool privateNetwork = false;  // also a network namespace of its own (an X server's socket)
};

// Shell lines that put a private tmpfs on /tmp in a mount namespace. The build and
// source trees stay reachable when they live under /tmp (a clone there), since the
// programs under test and their helpers are run from them.
inline std::string privateTmpLines() {
    std::string keep = std::string(MV_BINARY);
    keep = keep.substr(0, keep.rfind('/'));
    std::string lines = "mount --rbind /tmp /mnt\n";
    lines += "mount -t tmpfs -o mode=1777 morvane-tmp /tmp\n";
    for (const std::string& path : {std::string(MV_SOURCE_DIR), keep}) {
        if (path.rfind("/tmp/", 0) != 0) continue;
        const std::string below = path.substr(5);
        lines += "mkdir -p '" + path + "'; mount --rbind '/mnt/" + below + "' '" + path + "'\n";
    }
    return lines + "umount -l /mnt\n";
}

// Also IPC and process-id namespaces, with a tmpfs that may hide /tmp.
inline bool canIsolateWithPrivateTmp() {
    static const bool can = [] {
        std::string prefix = ::geteuid() == 0 ? "unshare -m -i -p -f" : "unshare -Urmipf";
        std::string inner = "'mount --make-rprivate / && mount -t tmpfs t /tmp'";
        return std::system((prefix + " sh -c " + inner + " >/dev/null 2>&1").c_str()) == 0;
    }();
    return can;
}

// The calculator program of the cable tests with a behaviour, its planes in
// `folder`/planes and its words in `folder`/peer.log; it makes `folder`/peer.ready
// once its side of the link is open.
inline std::string cablePeerCommand(const std::string& folder, const std::string& behaviour) {
    return std::string(MV_CABLE_PEER) + " '" + folder + "/peer.ready' '" + folder + "/planes' " +
           behaviour + " > '" + folder + "/peer.log' 2>&1";
}

// Shell lines that start it in the background and wait until its side is open;
// the script fails when it never is.
inline std::string cablePeerLines(const std::string& folder, const std::string& behaviour) {
    const std::string ready = folder + "/peer.ready";
    return cablePeerCommand(folder, behaviour) + " &\nfor i in $(seq 1000); do [ -e '" + ready +
           "' ] && break; sleep 0.01; done\n[ -e '" + ready + "' ]\n";
}

// Mount namespaces need root, or a user namespace that maps us to root.
inline bool canIsolate() {
    static const bool can = [] {
        std::string prefix = ::geteuid() == 0 ? "unshare -m" : "unshare -Urm";
        return std::system((prefix + " true >/dev/null 2>&1").c_str()) == 0;
    }();
    return can;
}

// Writes `folder`/run.sh, which starts the program in a mount namespace whose
// /dev holds only the terminal (for the program's own use) and `devices`.
inline std::string writeLauncher(const std::string& folder, const Launch& launch) {
    std::string stage = folder + "/dev-stage";
    std::filesystem::create_directories(stage);
    std::string inner = "set -e\nmount --make-rprivate /\n";
    inner += "mount --rbind /dev '" + stage + "'\n";
    inner += "mount -t tmpfs -o mode=755 morvane-dev /dev\n";
    inner += "for d in null tty; do : > /dev/$d; mount --bind '" + stage + "'/$d /dev/$d; done\n";
    inner += "mkdir /dev/pts; mount --rbind '" + stage + "/pts' /dev/pts\n";
    inner += "umount -l '" + stage + "'\n";
    for (const auto& [name, target] : launch.devices) {
        inner += "ln -s '" + target + "' /dev/" + name + "\n";
    }
    std::string programFolder = launch.program.substr(0, launch.program.rfind('/'));
    if (launch.readOnlyFolder) {
        inner += "mount --bind '" + programFolder + "' '" + programFolder + "'\n";
        inner += "mount -o remount,bind,ro '" + programFolder + "'\n";
    }
    if (launch.privateTmp) {
        // The namespace's own /proc, which the sanitizers read by process id.
        inner += "mount -t proc proc /proc\n";
        inner += privateTmpLines() + launch.before;
    }
    std::string run = "'" + launch.program + "'";
    if (launch.asNobody) run = "setpriv --reuid=65534 --regid=65534 --clear-groups " + run;
    // The shell stays the namespace's first process: its end ends whatever `before` started.
    inner += (launch.privateTmp ? "" : "exec ") + run + "\n";
    std::string escaped;
    for (char c : inner) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string prefix = ::geteuid() == 0 ? "unshare -m" : "unshare -Urm";
    if (launch.privateTmp)
        prefix += ::geteuid() == 0 ? " -i -p -f --kill-child" : "ipf --kill-child";
    if (launch.privateNetwork) prefix += " -n";
    std::string script = "#!/bin/sh\nexec " + prefix + " /bin/sh -c '" + escaped + "'\n";
    std::string path = folder + "/run.sh";
    std::ofstream(path) << script;
    ::chmod(path.c_str(), 0755);
    return path;
}

struct Finished {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

// Runs a program with no terminal and no input; waits for its end.
inline Finished runCaptured(const std::string& program, const std::string& cwd) {
    Finished result;
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return result;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(in[1]);
        ::close(out[0]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace mv::test
