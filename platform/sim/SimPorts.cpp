#include "platform/sim/SimPorts.h"

namespace mv::sim {

PortOpen SimPorts::open(std::uint8_t portCode) {
    ++opens;
    if (connect) return connect(portCode);
    PortOpen none;
    none.error = "no cable on this port";
    return none;
}

}  // namespace mv::sim
