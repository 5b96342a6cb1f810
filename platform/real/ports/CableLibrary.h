// The link library's cables (libticables2, with glib and libusb) live in the
// module morvane-cables.so, loaded the first time a USB or emulator cable is opened.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace mv::real {

enum class LibraryCableKind { virtualLink, silverLink };

struct CableLibrary {
    // Starts the library and opens the cable the library counts as `number`;
    // the refusal begins with `label`.
    PortOpen (*open)(LibraryCableKind kind, int number, const std::string& label);
    // The first line of the library's text for an error code, without "Msg: ".
    std::string (*errorText)(int code);
};

inline constexpr const char* kCableModule = "morvane-cables.so";
inline constexpr const char* kCableModuleEntry = "mv_cable_library";

// The module's table, loaded on the first call; null with `failure` saying why.
const CableLibrary* cableLibrary(std::string& failure);

}  // namespace mv::real

extern "C" const mv::real::CableLibrary* mv_cable_library();
