/*
 * Finds and opens the two kinds of link cable: a SilverLink on USB and the virtual link to an
 * emulator on the same machine. Both are opened through the link library, whose table is fetched
 * from a module when needed, and each way of failing becomes a text that begins with the port's
 * label. For the virtual link, leftovers are cleared first, then the library opens its end, and
 * only then can the shared counter tell whether an emulator is there. For USB, the device node is
 * checked before the library is touched, so that a missing cable and missing rights get their own
 * messages.
 */
#include "platform/real/ports/CableDevice.h"

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/Module.h"
#include "platform/real/ports/CableLibrary.h"

namespace mv::real {
namespace {

// The virtual link's pipes and shared counter, as the library names them; the
// PC is end 1 (port 2), since the emulator takes end 0 (port 1) as it comes.
constexpr const char* kToEmulator = "/tmp/.vlc_1_0";
constexpr const char* kFromEmulator = "/tmp/.vlc_0_1";
constexpr int kLinkKeyProject = 0x1234;

PortOpen refusal(std::string text) {
    PortOpen none;
    none.error = std::move(text);
    return none;
}

// A file that is missing or cannot be read gives an empty line, which callers take as no match or
// as 0.
std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The shared counter's segment: how many programs have it attached.
std::optional<shmatt_t> linkAttachments(key_t key) {
    // Size 0 without flags only looks up an existing segment and never creates one.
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
    // No segment at all is the normal case and falls through to the pipes; only one that may not
    // be opened is refused here.
    int id = ::shmget(key, 0, 0);
    if (id < 0 && errno == EACCES) {
        return label + ": /tmp holds another user's virtual link (see ipcs -m)";
    }
    if (id >= 0) {
        shmid_ds info{};
        // A segment with holders is left alone, since a running emulator may be one of them.
        if (::shmctl(id, IPC_STAT, &info) == 0 && info.shm_nattch == 0 &&
            ::shmctl(id, IPC_RMID, nullptr) != 0) {
            return label + ": cannot remove the virtual link left by a crash (" +
                   std::strerror(errno) + ")";
        }
    }
    int present = 0;
    for (const char* pipe : {kToEmulator, kFromEmulator}) {
        struct stat st {};
        // lstat does not follow a symbolic link, so a link under this name is refused as no pipe.
        if (::lstat(pipe, &st) != 0) continue;
        ++present;
        if (!S_ISFIFO(st.st_mode)) return label + ": " + pipe + " is no pipe; remove it";
        if (::access(pipe, R_OK | W_OK) != 0) {
            return label + ": " + pipe + " belongs to another user; remove it";
        }
    }
    // Two pipes are a complete link and stay; with none there is nothing to do.
    if (present == 1) {
        for (const char* pipe : {kToEmulator, kFromEmulator}) ::unlink(pipe);
    }
    return std::nullopt;
}

}  // namespace

// Looks for cables under the given sysfs folder and builds their node paths under devRoot. A
// folder that cannot be opened gives an empty list.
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
    // readdir promises no order; sorting gives the same cables the same order on each probe. It
    // sorts as text, so "1-10" comes before "1-2".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (found.size() == kUsbCableCount) break;
        std::string folder = sysfsDevices + "/" + name;
        // Sysfs prints the ids as four lower-case hex digits without a prefix, so comparing text
        // is enough.
        if (readLine(folder + "/idVendor") != "0451" || readLine(folder + "/idProduct") != "e001") {
            continue;
        }
        int bus = std::atoi(readLine(folder + "/busnum").c_str());
        int device = std::atoi(readLine(folder + "/devnum").c_str());
        // atoi gives 0 for an empty line, as when the device went away during the probe.
        if (bus <= 0 || device <= 0) continue;
        char node[64];
        // Bus 1, device 5 gives /bus/usb/001/005.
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

// Falls back to the bare number when the library cannot be loaded.
std::string libraryErrorText(int code) {
    std::string failure;
    if (const CableLibrary* library = cableLibrary(failure)) return library->errorText(code);
    return "link library error " + std::to_string(code);
}

// Returns null and sets failure when the module cannot be had; on success failure is left as it
// was.
const CableLibrary* cableLibrary(std::string& failure) {
    std::string why;
    const CableLibrary* library = moduleTable<CableLibrary>(kCableModule, kCableModuleEntry, why);
    if (!library) failure = "link library not available: " + why;
    return library;
}

// Returns the reason the link cannot be made, or nothing when the way is free. It must run before
// the library opens its end.
std::optional<std::string> prepareEmulatorLink(const std::string& label) {
    key_t key = ::ftok("/tmp", kLinkKeyProject);
    if (key == -1) return label + ": no /tmp for the virtual link (" + std::strerror(errno) + ")";
    return clearLeftovers(label, key);
}

bool emulatorLinked() {
    // Until the emulator's side is attached the library moves nothing and
    // reports success: only a second holder of the counter means a peer.
    key_t key = ::ftok("/tmp", kLinkKeyProject);
    std::optional<shmatt_t> holders = key == -1 ? std::nullopt : linkAttachments(key);
    // One holder is this program's own end, so the answer means a peer only after the link was
    // opened here.
    return holders && *holders >= 2;
}

PortOpen openEmulatorLink(const std::string& label) {
    if (auto blocked = prepareEmulatorLink(label)) return refusal(*blocked);
    std::string failure;
    const CableLibrary* library = cableLibrary(failure);
    if (!library) return refusal(label + ": " + failure);
    PortOpen opened = library->open(LibraryCableKind::virtualLink, 2, label);
    if (!opened.cable) return opened;
    // Has to follow the open, which attaches this side to the counter; tested earlier, a waiting
    // emulator would count as one holder and be missed.
    if (!emulatorLinked()) {
        opened.cable.reset();
        return refusal(noEmulatorText(label));
    }
    return opened;
}

PortOpen openSilverLink(int number, const std::string& node, const std::string& label) {
    // A node that is gone means the cable was pulled out or plugged in again, which gives it a new
    // device number.
    if (::access(node.c_str(), F_OK) != 0) return refusal(unpluggedText(label));
    if (::access(node.c_str(), R_OK | W_OK) != 0) {
        if (errno == EACCES || errno == EPERM) return refusal(usbPermissionText(label));
        return refusal(label + ": " + std::strerror(errno));
    }
    std::string failure;
    const CableLibrary* library = cableLibrary(failure);
    if (!library) return refusal(label + ": " + failure);
    return library->open(LibraryCableKind::silverLink, number, label);
}

}  // namespace mv::real
