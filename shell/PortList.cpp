// The ports the machine has, as the list the configuration dialog offers.
#include <algorithm>

#include "shell/Shell.h"

namespace mv {

void buildPortList(AppState& app) {
    PortList& ports = app.portList;
    ports = PortList{};
    ports.list.slots[0] = "Select Port";
    std::vector<std::uint8_t> present = app.pc.ports.presentPorts();
    // Walking the codes in order puts parallel ports first, then serial ports,
    // the emulator link and the SilverLinks, each kind by number.
    for (std::uint8_t code = 0; code <= kLastPortCode; ++code) {
        if (std::find(present.begin(), present.end(), code) == present.end()) continue;
        ++ports.count;
        ports.list.slots[ports.count] = portName(code);
        ports.codes[ports.count] = code;
    }
}

}  // namespace mv
