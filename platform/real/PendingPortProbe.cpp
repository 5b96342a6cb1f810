// Placeholder until the port probe lands; removed by its owner.
#include "platform/real/RealFacets.h"

namespace mv::real {

std::vector<PortDevice> probePortDevices() {
    return {};
}

}  // namespace mv::real
