// Factories of the real facets other than the terminal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/real/RealPc.h"
#include "platform/real/terminal/RealTerminal.h"

namespace mv::real {

std::unique_ptr<ProgramFile> makeProgramFile(const std::string& argv0);
// A port present on this machine: its code (0-3 LPT, 4-7 COM, 8 the emulator
// link, 9-12 SilverLinks) and device path.
struct PortDevice {
    std::uint8_t code;
    std::string path;
};
struct PortSurvey {
    std::vector<PortDevice> devices;
    std::vector<std::string> absentKinds;  // one line for each kind that offers none
};
// Probes /dev/parport0-3, the serial terminal devices and the SilverLinks on
// USB (through sysfs, without the link library), in code order.
PortSurvey surveyPortDevices();
std::unique_ptr<Video> makeVideo(RealTerminal& terminal);

}  // namespace mv::real
