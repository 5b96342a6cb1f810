// The cables of the link library libticables2: the USB SilverLink and the
// emulator's virtual link. The library's module is loaded, and the library
// started, only when one is opened; the USB search reads sysfs without it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace mv::real {

// A SilverLink (vendor 0451, product e001) as the USB probe found it.
struct SilverLinkDevice {
    std::string sysfsName;  // "1-2" under the sysfs device folder
    std::string node;       // its usbfs node, "/dev/bus/usb/001/005"
};

// The SilverLinks listed in a sysfs USB device folder (/sys/bus/usb/devices),
// in name order, at most kUsbCableCount; `devRoot` is where the usbfs nodes live
// (/dev). Reads a few small files; opens no device.
std::vector<SilverLinkDevice> probeSilverLinksIn(const std::string& sysfsDevices,
                                                 const std::string& devRoot);

// Our side (port 2) of the emulator's virtual link under /tmp, after checking
// that the emulator's side is open. `label` names the cable in error texts.
PortOpen openEmulatorLink(const std::string& label);
// For another opener of the virtual link (the calculator module): before it
// opens, what a crashed peer left is cleared (why the link cannot be made, when
// it cannot); once it is open, whether the emulator holds the other side.
std::optional<std::string> prepareEmulatorLink(const std::string& label);
bool emulatorLinked();
// The SilverLink the library counts as `number` (1-4), whose usbfs node the
// probe found at `node`.
PortOpen openSilverLink(int number, const std::string& node, const std::string& label);

// The texts a user can act on.
std::string usbPermissionText(const std::string& label);
std::string noSilverLinkText(const std::string& label);
std::string unpluggedText(const std::string& label);
std::string noEmulatorText(const std::string& label);
// The first line of the library's text for an error code, without "Msg: "
// ("link library error N" when its module cannot be loaded).
std::string libraryErrorText(int code);

}  // namespace mv::real
