// Which parallel and serial ports a device folder offers.
#pragma once

#include <string>
#include <vector>

#include "platform/real/RealFacets.h"
#include "platform/real/Sys.h"

namespace mv::real {

// parport0-3 that the kernel's user-space parallel-port interface knows, as
// LPT1-LPT4; then the first four of ttyS*, ttyUSB* and ttyACM* (in this order,
// each by number) that open and answer as terminals, as COM1-COM4. Opens each
// candidate without blocking, changes no line setting, closes it again; through `calls`.
std::vector<PortDevice> probePortDevicesIn(const std::string& folder,
                                           sys::Calls& calls = sys::systemCalls());
// The same, adding a line to `absentKinds` for the parallel and the serial ports when the
// folder offers none of that kind or refused one for want of permission.
std::vector<PortDevice> probePortDevicesIn(const std::string& folder,
                                           std::vector<std::string>& absentKinds,
                                           sys::Calls& calls = sys::systemCalls());

}  // namespace mv::real
