// The calculators' own link on the real machine: every cable of the link library through the
// calculator module, which is loaded on the first call.
#include <time.h>

#include "platform/CalcVariables.h"
#include "platform/real/RealFacets.h"
#include "platform/real/ports/CableDevice.h"
#include "platform/real/ports/CalcLibrary.h"

namespace mv::real {
namespace {

// The emulated calculator misses a first request on a new link now and then, and a link
// opened right after another closed can get a NACK; once missed, that link stays dumb, so
// each try is a link of its own, after a pause.
constexpr int kReadyTries = 3;
constexpr int kPauseBeforeAnotherTryMs = 500;

void sleepMs(int milliseconds) {
    timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0) {
    }
}

// The device the port list found for a parallel or serial code, which the library would
// otherwise take as /dev/parportN or /dev/ttySN.
std::string deviceOfPort(std::uint8_t portCode) {
    if (portCode >= kEmulatorPortCode) return {};
    for (const PortDevice& d : surveyPortDevices().devices)
        if (d.code == portCode) return d.path;
    return {};
}

class RealCalcVariables final : public CalcVariables {
  public:
    explicit RealCalcVariables(bool blackSerial) : blackSerial_(blackSerial) {}

    ResultText pictureFile(CalcTarget target, const std::string& name, const PictureBits& bits,
                           std::vector<std::uint8_t>& out) override {
        std::string failure;
        const CalcLibrary* library = calcLibrary(failure);
        if (!library) return failure;
        return library->pictureFile(target, name, bits, out);
    }

    ResultText programFile(CalcTarget target, const std::string& name,
                           const std::vector<std::uint8_t>& code,
                           std::vector<std::uint8_t>& out) override {
        std::string failure;
        const CalcLibrary* library = calcLibrary(failure);
        if (!library) return failure;
        return library->programFile(target, name, code, out);
    }

    ResultText send(CalcTarget target, std::uint8_t portCode, const std::vector<std::string>& paths,
                    const VariableWatch& watch) override {
        const std::string label = portName(portCode);
        const std::optional<CableChoice> choice = cableOfPort(portCode, blackSerial_);
        if (!choice) return label + ": no such port";
        std::string failure;
        const CalcLibrary* library = calcLibrary(failure);
        if (!library) return failure;
        const bool virtualLink = choice->cable == LinkCable::emulator;
        const std::string device = deviceOfPort(portCode);
        auto open = [&](std::unique_ptr<CalcLink>& link) -> ResultText {
            if (virtualLink)
                if (std::optional<std::string> blocked = prepareEmulatorLink(label))
                    return *blocked;
            if (ResultText e = library->openLink(target, choice->cable, choice->port, device, link);
                !e.empty())
                return label + ": " + e;
            if (virtualLink && !emulatorLinked()) return noEmulatorText(label);
            return {};
        };
        ReadyTries tries;
        tries.tries = kReadyTries;
        tries.pause = [] { sleepMs(kPauseBeforeAnotherTryMs); };
        tries.cancelled = watch.cancelled;
        tries.label = label;
        return sendOverReadyLinks(open, tries, paths, watch.progress);
    }

  private:
    bool blackSerial_;
};

}  // namespace

std::unique_ptr<CalcVariables> makeCalcVariables(bool blackSerial) {
    return std::make_unique<RealCalcVariables>(blackSerial);
}

}  // namespace mv::real
