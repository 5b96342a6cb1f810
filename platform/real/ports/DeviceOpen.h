// What the parallel and serial devices share when they open their device file.
#pragma once

#include <string>

namespace mv::real {

// "COM1 (/dev/ttyS0)", or the path alone without a label.
std::string deviceName(const std::string& label, const std::string& path);
// The text for a refused open(): device name and cause; `usualGroup` is the
// group that normally owns such devices, named when the device's own group is unknown.
std::string openRefusal(const std::string& name, const std::string& path, int error,
                        const char* usualGroup);

}  // namespace mv::real
