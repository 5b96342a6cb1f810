#include "platform/real/ports/CalcLibrary.h"

#include "platform/Module.h"

namespace mv::real {

const CalcLibrary* calcLibrary(std::string& failure) {
    std::string why;
    const CalcLibrary* library = moduleTable<CalcLibrary>(kCalcModule, kCalcModuleEntry, why);
    if (!library) failure = "calculator library not available: " + why;
    return library;
}

std::optional<CableChoice> cableOfPort(std::uint8_t portCode, bool blackSerial) {
    if (portCode < 4) return CableChoice{LinkCable::parallel, portCode + 1};
    if (portCode < kEmulatorPortCode)
        return CableChoice{blackSerial ? LinkCable::blackSerial : LinkCable::graySerial,
                           portCode - 4 + 1};
    // The emulator holds port 1 of its virtual link.
    if (portCode == kEmulatorPortCode) return CableChoice{LinkCable::emulator, 2};
    if (portCode <= kLastPortCode)
        return CableChoice{LinkCable::silverLink, portCode - kFirstUsbPortCode + 1};
    return std::nullopt;
}

const char* pictureExtension(CalcModel model) {
    return variableExtension(model);
}

}  // namespace mv::real
