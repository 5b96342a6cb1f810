#include "platform/real/ports/RealPortProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "platform/real/Sys.h"
#include "platform/real/ports/CableDevice.h"

namespace mv::real {
namespace {

bool isParallelPort(sys::Calls& calls, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    int fd = calls.open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // Asking for the modes needs the port itself, not only the driver, and claims nothing.
    unsigned int modes = 0;
    bool answers = calls.ioctl(fd, PPGETMODES, &modes) == 0;
    ::close(fd);
    return answers;
}

bool isSerialTerminal(sys::Calls& calls, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // A serial device without hardware behind it refuses to open.
    int fd = calls.open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct termios settings {};
    bool answers = calls.ioctl(fd, TCGETS, &settings) == 0;
    ::close(fd);
    return answers;
}

struct SerialCandidate {
    int family;  // 0 ttyS, 1 ttyUSB, 2 ttyACM
    unsigned long number;
    std::string name;
};

// The serial device names of a folder in COM order.
std::vector<SerialCandidate> serialCandidates(const std::string& folder) {
    static constexpr const char* kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};
    std::vector<SerialCandidate> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        for (int family = 0; family < 3; ++family) {
            std::string prefix = kFamilies[family];
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string digits = name.substr(prefix.size());
            if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; })) {
                continue;
            }
            found.push_back({family, std::strtoul(digits.c_str(), nullptr, 10), name});
        }
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const SerialCandidate& a, const SerialCandidate& b) {
        return std::tie(a.family, a.number, a.name) < std::tie(b.family, b.number, b.name);
    });
    return found;
}

}  // namespace

std::vector<PortDevice> probePortDevicesIn(const std::string& folder, sys::Calls& calls) {
    std::vector<PortDevice> ports;
    for (std::uint8_t n = 0; n < 4; ++n) {
        std::string path = folder + "/parport" + std::to_string(n);
        if (isParallelPort(calls, path)) ports.push_back({n, path});
    }
    std::uint8_t serialCode = 4;
    for (const SerialCandidate& c : serialCandidates(folder)) {
        if (serialCode > 7) break;
        std::string path = folder + "/" + c.name;
        if (isSerialTerminal(calls, path)) ports.push_back({serialCode++, path});
    }
    return ports;
}

std::vector<PortDevice> probePortDevices() {
    std::vector<PortDevice> ports = probePortDevicesIn("/dev");
    // The emulator's link is always offered: whether it runs shows when it is used.
    ports.push_back({kEmulatorPortCode, "/tmp"});
    std::uint8_t code = kFirstUsbPortCode;
    for (const SilverLinkDevice& d : probeSilverLinksIn("/sys/bus/usb/devices", "/dev")) {
        ports.push_back({code++, d.node});
    }
    return ports;
}

}  // namespace mv::real
