// The link ports of the real backend: ppdev parallel ports and serial
// terminal devices, each opened for one transfer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/real/RealFacets.h"

namespace mv::real {

// Ports over the devices a probe finds; the probe runs once, at the first question.
std::unique_ptr<Ports> makePortsOver(std::function<std::vector<PortDevice>()> probe);

// "COM1 (/dev/ttyS0)", or the path alone without a label.
std::string deviceName(const std::string& label, const std::string& path);
// The text for a refused open(): device name and cause; `usualGroup` is the
// group that normally owns such devices, named when the device's own group is unknown.
std::string openRefusal(const std::string& name, const std::string& path, int error,
                        const char* usualGroup);

}  // namespace mv::real
