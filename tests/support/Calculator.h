// Boots the emulator with a free calculator system for the calculator tests:
// a private X server, HOME and /tmp, its link at the virtual cable's port 1,
// inside namespaces of its own (mounts, IPC, network, process ids) so parallel
// runs never meet and nothing outlives the test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/RealProgram.h"

namespace mv::test {

struct CalculatorImage {
    const char* model;  // as morvane_calc_drive names it
    const char* file;   // the system image the emulator package ships
};

inline void PrintTo(const CalculatorImage& image, std::ostream* os) {
    *os << image.model;
}

inline constexpr CalculatorImage kTi92PlusImage{"ti92plus", "pedrom9x.tib"};
inline constexpr CalculatorImage kV200Image{"v200", "pedromv2.tib"};
inline constexpr CalculatorImage kTi89Image{"ti89", "pedrom89.tib"};

// The emulator takes the virtual cable's port 1; the PC side the other one.
inline constexpr int kEmulatorCablePort = 1;
inline constexpr int kPcCablePort = 2;

inline constexpr const char* kImageFolder = "/usr/share/tiemu/pedrom/";

inline bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Why the emulated calculator cannot run here; empty when it can.
inline std::string calculatorMissing(const CalculatorImage& image) {
    if (!onPath("tiemu")) return "the emulator tiemu is not installed (tools/deps.sh)";
    if (!onPath("Xvfb")) return "the virtual X server Xvfb is not installed (tools/deps.sh)";
    if (::access((std::string(kImageFolder) + image.file).c_str(), R_OK) != 0)
        return std::string("no system image ") + kImageFolder + image.file;
    if (!canIsolateWithPrivateTmp()) return "no mount, IPC and process namespaces here";
    const std::string net = ::geteuid() == 0 ? "unshare -n true" : "unshare -Urn true";
    if (std::system((net + " >/dev/null 2>&1").c_str()) != 0) return "no network namespace here";
    return {};
}

// Shell lines, run in the private /tmp, that boot the emulator and return once
// the calculator shows its prompt (the script fails when it does not within
// `readyMs`). The emulator's and the X server's output go to `logFolder`.
inline std::string calculatorBootLines(const CalculatorImage& image, const std::string& logFolder,
                                       int readyMs) {
    const std::string home = "/tmp/calc-home";
    const std::string preload = std::string("LD_PRELOAD='") + MV_TIB_SHIM + "' ";
    const std::string stem = std::filesystem::path(image.file).stem().string();
    std::string lines = "export HOME=" + home + " SDL_AUDIODRIVER=dummy DISPLAY=:1\n";
    lines += "mkdir -p " + home + "\n";
    // The emulator builds its own image from the system file and stops.
    lines += preload + "timeout 20 tiemu --import -tib='" + kImageFolder + image.file + "' > '" +
             logFolder + "/import.log' 2>&1\n";
    lines += "[ -s " + home + "/.tiemu/images/" + stem + ".img ]\n";
    // Its settings as its first-start dialog would leave them, without a skin.
    lines += "printf '%s\\n' 'version=3.04' 'cable_model=TiEmu' 'cable_port=#" +
             std::to_string(kEmulatorCablePort) + "' 'img_file=" + home + "/.tiemu/images/" + stem +
             ".img' 'skin=0' 'RC_END' > " + home + "/.tiemu/tiemu.ini\n";
    lines += "Xvfb :1 -screen 0 640x480x24 -nolisten tcp > '" + logFolder + "/xvfb.log' 2>&1 &\n";
    lines += "for i in $(seq 250); do [ -e /tmp/.X11-unix/X1 ] && break; sleep 0.02; done\n";
    lines += "[ -e /tmp/.X11-unix/X1 ]\n";
    lines += preload + "tiemu > '" + logFolder + "/tiemu.log' 2>&1 &\n";
    lines += std::string(MV_CALC_DRIVE) + " " + image.model + " " + std::to_string(kPcCablePort) +
             " ready " + std::to_string(readyMs) + " > '" + logFolder + "/ready.log' 2>&1\n";
    return lines;
}

}  // namespace mv::test
