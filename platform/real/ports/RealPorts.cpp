/*
 * Lists the machine's link ports and opens one by its code. The first question runs a survey whose
 * result is kept, so listing, opening and absent kinds all answer from one snapshot. Opening looks
 * the code up there and hands the device's path to the opener for its range.
 */
#include "platform/real/ports/RealPorts.h"

#include <optional>

#include "platform/real/ports/CableDevice.h"
#include "platform/real/ports/ParallelDevice.h"
#include "platform/real/ports/SerialDevice.h"

namespace mv::real {
namespace {

class RealPorts final : public Ports {
  public:
    explicit RealPorts(std::function<PortSurvey()> survey) : survey_(std::move(survey)) {}

    std::vector<std::uint8_t> presentPorts() override {
        std::vector<std::uint8_t> codes;
        for (const PortDevice& d : devices()) codes.push_back(d.code);
        return codes;
    }

    PortOpen open(std::uint8_t portCode) override {
        std::string label = portName(portCode);
        for (const PortDevice& d : devices()) {
            if (d.code != portCode) continue;
            // Each test relies on those before it: codes 0-3 are parallel, 4 up to the emulator's
            // code serial, and what is left a SilverLink numbered from 1, so kFirstUsbPortCode
            // itself gives 1.
            if (portCode < 4) return openParallelDevice(d.path, label);
            if (portCode < kEmulatorPortCode) return openSerialDevice(d.path, label);
            if (portCode == kEmulatorPortCode) return openEmulatorLink(label);
            return openSilverLink(portCode - kFirstUsbPortCode + 1, d.path, label);
        }
        PortOpen none;
        if (portCode >= kFirstUsbPortCode && portCode <= kLastPortCode) {
            none.error = noSilverLinkText(label);
        } else {
            none.error = label + ": no such port on this machine" + kSeeChangeConfiguration;
        }
        return none;
    }

    std::vector<std::string> absentKinds() override {
        // Called to fill surveyed_, which must hold a value before the next line reads it.
        devices();
        return surveyed_->absentKinds;
    }

  private:
    // The machine as it was at start-up, when the port list was built, so that
    // COM numbers keep meaning what the list showed.
    const std::vector<PortDevice>& devices() {
        if (!surveyed_) surveyed_ = survey_();
        return surveyed_->devices;
    }

    std::function<PortSurvey()> survey_;
    std::optional<PortSurvey> surveyed_;
};

}  // namespace

// A bare probe tells nothing of absent kinds, so absentKinds() is empty over it.
std::unique_ptr<Ports> makePortsOver(std::function<std::vector<PortDevice>()> probe) {
    return std::make_unique<RealPorts>([probe = std::move(probe)] {
        return PortSurvey{probe(), {}};
    });
}

std::unique_ptr<Ports> makePortsOver(std::function<PortSurvey()> survey) {
    return std::make_unique<RealPorts>(std::move(survey));
}

std::unique_ptr<Ports> makePorts() {
    return makePortsOver(std::function<PortSurvey()>(surveyPortDevices));
}

// Goes by path alone, without the survey, so the device need not be in the port list.
PortOpen openDevicePort(const std::string& path, bool parallel) {
    return parallel ? openParallelDevice(path) : openSerialDevice(path);
}

}  // namespace mv::real
