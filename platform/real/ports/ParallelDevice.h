// A parallel port through the kernel's user-space interface (/dev/parportN).
#pragma once

#include <string>

#include "platform/Platform.h"
#include "platform/real/Sys.h"

namespace mv::real {

// Opens `path` and claims the port exclusively, so that no other driver
// drives its lines while the link runs; the destructor releases it.
// `label` ("LPT1") names the port in error texts.
// Its requests go to `requests` and its other calls to `calls`: the system's but in tests.
PortOpen openParallelDevice(const std::string& path, const std::string& label = "",
                            sys::DeviceRequests& requests = sys::systemRequests(),
                            sys::Calls& calls = sys::systemCalls());

}  // namespace mv::real
