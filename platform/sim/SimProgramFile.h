// A fake program file for the simulated PC: its settings bytes and faults.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace mv::sim {

class SimProgramFile final : public ProgramFile {
  public:
    std::string path() override { return programPath; }
    SettingsBytes initialSettings() override { return stored; }
    std::optional<std::string> probe() override { return probeError; }
    std::optional<std::string> store(const SettingsBytes& bytes) override;

    std::string programPath = "/opt/morvane/morvane";
    SettingsBytes stored{0, 1, 0, 0};
    std::optional<std::string> probeError;
    std::optional<std::string> storeError;
    std::vector<SettingsBytes> stores;  // every store, in order
};

}  // namespace mv::sim
