// Placeholder until the real ports lands; removed by its owner.
#include <cstdio>
#include <cstdlib>

#include "platform/real/RealFacets.h"

namespace mv::real {
namespace {

class NoPorts final : public Ports {
  public:
    std::vector<std::uint8_t> presentPorts() override { return {}; }
    PortOpen open(std::uint8_t) override { return {nullptr, nullptr, "not built yet"}; }
};

}  // namespace

std::unique_ptr<Ports> makePorts() {
    return std::make_unique<NoPorts>();
}

}  // namespace mv::real
