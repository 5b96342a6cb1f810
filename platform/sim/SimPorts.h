// Ports of the simulated PC: which are present, and what is on their cables.
#pragma once

#include <functional>
#include <vector>

#include "platform/Platform.h"

namespace mv::sim {

class SimPorts final : public Ports {
  public:
    std::vector<std::uint8_t> presentPorts() override { return present; }
    PortOpen open(std::uint8_t portCode) override;

    std::vector<std::uint8_t> present;
    // What the test puts on the cable of a port; empty: the port cannot be opened.
    std::function<PortOpen(std::uint8_t portCode)> connect;
    int opens = 0;
};

}  // namespace mv::sim
