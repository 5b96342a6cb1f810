#include "platform/real/ports/CalcLibrary.h"

#include "platform/Module.h"

namespace mv::real {

const CalcLibrary* calcLibrary(std::string& failure) {
    std::string why;
    const CalcLibrary* library = moduleTable<CalcLibrary>(kCalcModule, kCalcModuleEntry, why);
    if (!library) failure = "calculator library not available: " + why;
    return library;
}

ResultText openReadyLink(const std::function<ResultText(std::unique_ptr<CalcLink>&)>& open,
                         const ReadyTries& tries, std::unique_ptr<CalcLink>& out) {
    out.reset();
    ResultText silent = "no try";
    for (int attempt = 1; attempt <= tries.tries; ++attempt) {
        if (attempt > 1 && tries.pause) tries.pause();
        std::unique_ptr<CalcLink> link;
        if (ResultText e = open(link); !e.empty()) return e;
        silent = link->ready();
        if (silent.empty()) {
            out = std::move(link);
            return {};
        }
        link.reset();
        if (tries.cancelled && tries.cancelled()) return "User abort !";
    }
    return tries.label + ": the calculator does not answer after " + std::to_string(tries.tries) +
           (tries.tries == 1 ? " try (" : " tries (") + silent + ")";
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
