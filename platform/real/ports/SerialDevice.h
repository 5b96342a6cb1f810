// A serial terminal device as the serial cable of one transfer.
#pragma once

#include <string>

#include "platform/Platform.h"
#include "platform/real/Sys.h"

namespace mv::real {

// Opens `path` raw at 9600 baud, 8 data bits, no parity, 1 stop bit, no flow
// control, after saving its line settings; restore() and the destructor put
// them back. `label` ("COM1") names the port in error texts. Its calls go to `calls`.
PortOpen openSerialDevice(const std::string& path, const std::string& label = "",
                          sys::Calls& calls = sys::systemCalls());

}  // namespace mv::real
