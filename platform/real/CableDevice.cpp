#include "platform/real/CableDevice.h"

#include <dirent.h>
#include <glib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <ticables.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace mv::real {
namespace {

// The virtual link's pipes and shared counter, as the library names them.
constexpr const char* kToEmulator = "/tmp/.vlc_0_1";
constexpr const char* kFromEmulator = "/tmp/.vlc_1_0";
// ftok uses only the low 8 bits of this, 0x34, and mixes them with the device and inode numbers of
// /tmp.
constexpr int kLinkKeyProject = 0x1234;

// One USB packet of the SilverLink's bulk endpoint: it is taken whole or not at all.
constexpr std::size_t kSilverLinkPiece = 32;
// A pipe takes a write of up to PIPE_BUF bytes whole or not at all; a larger one
// could be cut when the pipe is nearly full.
constexpr std::size_t kPipePiece = 4096;

void ignoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The library logs through glib, which would write over the full-screen page;
// its start sets the locale from the environment, which must not change how
// this program handles text; it also starts libusb's thread. So it starts only
// with the first library cable, and the locale is put back.
void startLibrary() {
    static bool started = false;
    if (started) return;
    started = true;
    g_log_set_handler(
        "ticables",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        ignoreLog, nullptr);
    const char* current = std::setlocale(LC_ALL, nullptr);
    std::string saved = current ? current : "C";
    ticables_library_init();
    std::setlocale(LC_ALL, saved.c_str());
}

void sleepMs(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// The library counts time-outs in tenths of a second (of processor time, in its
// busy loops); never 0, which can report a time-out for a byte that went.
unsigned int tenthsFor(int milliseconds) {
    return static_cast<unsigned int>(std::max(1, (milliseconds + 99) / 100));
}

class LibraryCable final : public CablePort {
  public:
    LibraryCable(CableHandle* handle, std::string label, std::size_t piece, bool pollsForBytes)
        : handle_(handle), label_(std::move(label)), piece_(piece), pollsForBytes_(pollsForBytes) {}
    ~LibraryCable() override { close(); }

    std::size_t largestPiece() override { return piece_; }

    CableIo send(const std::uint8_t* bytes, std::size_t n, int milliseconds) override {
        if (!handle_) return failed(-1);
        ticables_options_set_timeout(handle_, tenthsFor(milliseconds));
        std::vector<std::uint8_t> copy(bytes, bytes + n);  // the library wants a mutable buffer
        int e = ticables_cable_send(handle_, copy.data(), static_cast<std::uint32_t>(n));
        if (e == 0) return {};
        if (e == ERROR_WRITE_TIMEOUT) return {CableIo::Status::waiting, 0, {}};
        return failed(e);
    }

    CableIo receive(int milliseconds) override {
        if (!handle_) return failed(-1);
        if (pollsForBytes_) {
            // The virtual link's own wait spins on the processor: look, then sleep here.
            for (int waited = 0;; ++waited) {
                CableStatus status = STATUS_NONE;
                int e = ticables_cable_check(handle_, &status);
                if (e != 0) return failed(e);
                if (status & STATUS_RX) break;
                if (waited >= milliseconds) return {CableIo::Status::waiting, 0, {}};
                sleepMs(1);
            }
            ticables_options_set_timeout(handle_, 1);
        } else {
            ticables_options_set_timeout(handle_, tenthsFor(milliseconds));
        }
        std::uint8_t byte = 0;
        int e = ticables_cable_recv(handle_, &byte, 1);
        if (e == 0) return {CableIo::Status::done, byte, {}};
        if (e == ERROR_READ_TIMEOUT) return {CableIo::Status::waiting, 0, {}};
        return failed(e);
    }

    void close() override {
        if (!handle_) return;
        ticables_cable_close(handle_);
        ticables_handle_del(handle_);
        handle_ = nullptr;
    }

  private:
    CableIo failed(int code) {
        return {CableIo::Status::failed, 0,
                label_ + ": " + (code < 0 ? "the cable is closed" : libraryErrorText(code))};
    }

    CableHandle* handle_;
    std::string label_;
    std::size_t piece_;
    bool pollsForBytes_;
};

PortOpen refusal(std::string text) {
    PortOpen none;
    none.error = std::move(text);
    return none;
}

std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The shared counter's segment: how many programs have it attached.
std::optional<shmatt_t> linkAttachments(key_t key) {
    // Size 0 without IPC_CREAT only looks up an existing segment; asking for the count never
    // creates one.
    int id = ::shmget(key, 0, 0);
    if (id < 0) return std::nullopt;
    shmid_ds info{};
    if (::shmctl(id, IPC_STAT, &info) != 0) return std::nullopt;
    return info.shm_nattch;
}

// What a crashed peer leaves behind must not stop the next link: a counter
// segment nobody holds is removed, a lone pipe is removed (the library makes
// both or neither). Returns why the link cannot be made, when it cannot.
std::optional<std::string> clearLeftovers(const std::string& label, key_t key) {
    int id = ::shmget(key, 0, 0);
    if (id < 0 && errno == EACCES) {
        return label + ": /tmp holds another user's virtual link (see ipcs -m)";
    }
    if (id >= 0) {
        shmid_ds info{};
        // The order of the chain matters: removal is tried only after a successful stat has shown
        // zero attachments. A segment that a running program holds stays, and so does one that
        // cannot be examined.
        if (::shmctl(id, IPC_STAT, &info) == 0 && info.shm_nattch == 0 &&
            ::shmctl(id, IPC_RMID, nullptr) != 0) {
            return label + ": cannot remove the virtual link left by a crash (" +
                   std::strerror(errno) + ")";
        }
    }
    int present = 0;
    for (const char* pipe : {kToEmulator, kFromEmulator}) {
        // lstat judges the path itself, so a symbolic link placed there fails the pipe test even
        // when it points to a pipe.
        struct stat st {};
        if (::lstat(pipe, &st) != 0) continue;
        ++present;
        if (!S_ISFIFO(st.st_mode)) return label + ": " + pipe + " is no pipe; remove it";
        if (::access(pipe, R_OK | W_OK) != 0) {
            return label + ": " + pipe + " belongs to another user; remove it";
        }
    }
    // With one pipe present both names are unlinked, and the call for the absent one simply fails.
    // Two pipes are kept as a pair, and with none there is nothing to do.
    if (present == 1) {
        for (const char* pipe : {kToEmulator, kFromEmulator}) ::unlink(pipe);
    }
    return std::nullopt;
}

}  // namespace

std::vector<SilverLinkDevice> probeSilverLinksIn(const std::string& sysfsDevices,
                                                 const std::string& devRoot) {
    std::vector<SilverLinkDevice> found;
    DIR* dir = ::opendir(sysfsDevices.c_str());
    if (!dir) return found;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        // "1-1:1.0" and the like are interfaces of a device, never a device.
        if (entry->d_name[0] != '.' && !std::strchr(entry->d_name, ':')) {
            names.push_back(entry->d_name);
        }
    }
    ::closedir(dir);
    // readdir promises no order, so sorting keeps the numbering of cables stable between probes.
    // Names compare as text: "1-10" comes before "1-2".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (found.size() == kUsbCableCount) break;
        std::string folder = sysfsDevices + "/" + name;
        // A file that cannot be read gives an empty line, which matches neither id, so such
        // entries are passed over without an error.
        if (readLine(folder + "/idVendor") != "0451" || readLine(folder + "/idProduct") != "e001") {
            continue;
        }
        int bus = std::atoi(readLine(folder + "/busnum").c_str());
        int device = std::atoi(readLine(folder + "/devnum").c_str());
        // atoi gives 0 for a missing or non-numeric file, so this also drops a device that
        // vanished during the search.
        if (bus <= 0 || device <= 0) continue;
        char node[64];
        // usbfs pads both numbers to three digits. Even two ten-digit numbers would need only 31
        // bytes with the terminator, so the buffer cannot cut the path short.
        std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", bus, device);
        found.push_back({name, devRoot + node});
    }
    return found;
}

std::string usbPermissionText(const std::string& label) {
    return label + ": no permission; udev rule for 0451:e001 and group plugdev (README)";
}

std::string noSilverLinkText(const std::string& label) {
    return label + ": no cable found, no SilverLink is plugged in";
}

std::string unpluggedText(const std::string& label) {
    return label + ": SilverLink unplugged since start; plug it in, restart";
}

std::string noEmulatorText(const std::string& label) {
    return label + ": no emulator linked; start it with its virtual link first";
}

std::string libraryErrorText(int code) {
    char* message = nullptr;
    if (ticables_error_get(code, &message) != 0 || !message) {
        return "link library error " + std::to_string(code);
    }
    std::string text = message;
    ticables_error_free(message);
    text = text.substr(0, text.find('\n'));
    if (text.rfind("Msg: ", 0) == 0) text.erase(0, 5);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

PortOpen openEmulatorLink(const std::string& label) {
    key_t key = ::ftok("/tmp", kLinkKeyProject);
    if (key == -1)
        return refusal(label + ": no /tmp for the virtual link (" + std::strerror(errno) + ")");
    if (auto blocked = clearLeftovers(label, key)) return refusal(*blocked);
    startLibrary();
    CableHandle* handle = ticables_handle_new(CABLE_TIE, PORT_1);
    if (!handle) return refusal(label + ": the link library has no virtual link");
    ticables_options_set_timeout(handle, 1);
    if (int e = ticables_cable_open(handle)) {
        ticables_handle_del(handle);
        return refusal(label + ": " + libraryErrorText(e));
    }
    // Until the emulator's side is attached the library moves nothing and
    // reports success: only a second holder of the counter means a peer.
    std::optional<shmatt_t> holders = linkAttachments(key);
    if (!holders || *holders < 2) {
        ticables_cable_close(handle);
        ticables_handle_del(handle);
        return refusal(noEmulatorText(label));
    }
    PortOpen opened;
    opened.cable = std::make_unique<LibraryCable>(handle, label, kPipePiece, true);
    return opened;
}

PortOpen openSilverLink(int number, const std::string& node, const std::string& label) {
    if (::access(node.c_str(), F_OK) != 0) return refusal(unpluggedText(label));
    if (::access(node.c_str(), R_OK | W_OK) != 0) {
        if (errno == EACCES || errno == EPERM) return refusal(usbPermissionText(label));
        return refusal(label + ": " + std::strerror(errno));
    }
    startLibrary();
    CableHandle* handle = ticables_handle_new(CABLE_SLV, static_cast<::CablePort>(number));
    if (!handle) return refusal(label + ": the link library has no SilverLink support");
    ticables_options_set_timeout(handle, 1);
    if (int e = ticables_cable_open(handle)) {
        ticables_handle_del(handle);
        return refusal(label + ": " + libraryErrorText(e));
    }
    PortOpen opened;
    opened.cable = std::make_unique<LibraryCable>(handle, label, kSilverLinkPiece, false);
    return opened;
}

}  // namespace mv::real
