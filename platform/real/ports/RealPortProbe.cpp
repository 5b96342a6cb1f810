/*
 * Finds the ports this machine can offer and gives each its port code. Parallel and serial
 * candidates are opened and asked a question only a real port of that kind answers; those that
 * answer enter the list. The first permission refusal of each kind is carried along and becomes a
 * line telling the user which group to join. surveyPortDevices runs this on /dev, then appends the
 * emulator's link and the SilverLinks, so the list runs parallel, serial, emulator, USB.
 */
#include "platform/real/ports/RealPortProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "platform/real/Sys.h"
#include "platform/real/ports/CableDevice.h"

namespace mv::real {
namespace {

// A device that is there but that this user may not open, and the group that may.
struct Refused {
    std::string path;
    gid_t group = 0;
};

// Opens a candidate as the probes do; a refusal for want of permission is kept.
int openCandidate(sys::Calls& calls, const std::string& path, const struct stat& st,
                  std::optional<Refused>& refused) {
    // O_NONBLOCK keeps a serial open from waiting for a carrier, and O_NOCTTY keeps the terminal
    // from becoming the process's controlling one.
    int fd = calls.open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Only the first refusal is kept, so the text names one device even when several are closed to
    // the user.
    if (fd < 0 && (errno == EACCES || errno == EPERM) && !refused)
        refused = Refused{path, st.st_gid};
    return fd;
}

bool isParallelPort(sys::Calls& calls, const std::string& path, std::optional<Refused>& refused) {
    struct stat st {};
    // A missing node or one that is not a character device is passed over without being opened,
    // and is not counted as refused.
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    int fd = openCandidate(calls, path, st, refused);
    if (fd < 0) return false;
    // Asking for the modes needs the port itself, not only the driver, and claims nothing.
    unsigned int modes = 0;
    bool answers = calls.ioctl(fd, PPGETMODES, &modes) == 0;
    ::close(fd);
    return answers;
}

bool isSerialTerminal(sys::Calls& calls, const std::string& path, std::optional<Refused>& refused) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // A serial device without hardware behind it refuses to open.
    int fd = openCandidate(calls, path, st, refused);
    if (fd < 0) return false;
    struct termios settings {};
    // Reading the terminal settings changes nothing on the line and fails on a device that is not
    // a terminal.
    bool answers = calls.ioctl(fd, TCGETS, &settings) == 0;
    ::close(fd);
    return answers;
}

struct SerialCandidate {
    // Also the index into kFamilies and the first sort key, so built-in ports come before USB
    // ones.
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
            // The name must be longer than its prefix, since an empty digit string would pass the
            // all_of test below.
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string digits = name.substr(prefix.size());
            // Nine digits at most keep strtoul within even a 32-bit unsigned long; names such as
            // "ttyS1x" drop out here too.
            if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; })) {
                continue;
            }
            found.push_back({family, std::strtoul(digits.c_str(), nullptr, 10), name});
        }
    }
    ::closedir(dir);
    // Comparing numbers puts ttyS2 before ttyS10, which a plain name sort would reverse; the name
    // settles ties such as ttyS1 and ttyS01.
    std::sort(found.begin(), found.end(), [](const SerialCandidate& a, const SerialCandidate& b) {
        return std::tie(a.family, a.number, a.name) < std::tie(b.family, b.number, b.name);
    });
    return found;
}

std::string groupName(gid_t group) {
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    // A group without a readable entry is shown by its number.
    return std::to_string(group);
}

// Why a kind offers nothing, or what it could not open: the user cannot tell from the list.
std::optional<std::string> absentKind(const char* codes, const char* kind, bool anyFound,
                                      const std::optional<Refused>& refused,
                                      const std::string& folder) {
    // Tested before `anyFound`, so a refused device is reported even when another port of the kind
    // did open.
    if (refused)
        return std::string(codes) + ": no permission on " + refused->path + "; join the group " +
               groupName(refused->group);
    if (anyFound) return std::nullopt;
    return std::string(codes) + ": no " + kind + " port in " + folder;
}

}  // namespace

std::vector<PortDevice> probePortDevicesIn(const std::string& folder,
                                           std::vector<std::string>& absentKinds,
                                           sys::Calls& calls) {
    std::vector<PortDevice> ports;
    std::optional<Refused> refusedParallel;
    // The code follows the node's number and gaps stay: parport2 alone still gets code 2, which is
    // LPT3.
    for (std::uint8_t n = 0; n < 4; ++n) {
        std::string path = folder + "/parport" + std::to_string(n);
        if (isParallelPort(calls, path, refusedParallel)) ports.push_back({n, path});
    }
    // Taken before serial ports join the same list, or they would count as parallel ones.
    const bool anyParallel = !ports.empty();
    std::optional<Refused> refusedSerial;
    std::uint8_t serialCode = 4;
    for (const SerialCandidate& c : serialCandidates(folder)) {
        // Codes 4 to 7 are the serial ones; once they are used up, further candidates are not even
        // opened.
        if (serialCode > 7) break;
        std::string path = folder + "/" + c.name;
        // The code advances only when a device answers, so serial codes have no gaps: if ttyS0 is
        // silent and ttyS1 and ttyUSB0 answer, they get 4 and 5.
        if (isSerialTerminal(calls, path, refusedSerial)) ports.push_back({serialCode++, path});
    }
    if (auto line = absentKind("LPT1-LPT4", "parallel", anyParallel, refusedParallel, folder))
        absentKinds.push_back(*line);
    if (auto line = absentKind("COM1-COM4", "serial", serialCode > 4, refusedSerial, folder))
        absentKinds.push_back(*line);
    return ports;
}

std::vector<PortDevice> probePortDevicesIn(const std::string& folder, sys::Calls& calls) {
    std::vector<std::string> ignored;
    return probePortDevicesIn(folder, ignored, calls);
}

PortSurvey surveyPortDevices() {
    PortSurvey survey;
    survey.devices = probePortDevicesIn("/dev", survey.absentKinds);
    // The emulator's link is always offered: whether it runs shows when it is used.
    survey.devices.push_back({kEmulatorPortCode, "/tmp"});
    std::uint8_t code = kFirstUsbPortCode;
    // The probe returns at most kUsbCableCount devices in name order, which bounds the codes given
    // here.
    for (const SilverLinkDevice& d : probeSilverLinksIn("/sys/bus/usb/devices", "/dev")) {
        survey.devices.push_back({code++, d.node});
    }
    if (code == kFirstUsbPortCode)
        survey.absentKinds.push_back("USB1-USB4: no SilverLink plugged in");
    return survey;
}

}  // namespace mv::real
