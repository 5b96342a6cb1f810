// A fake program file for the simulated PC: the settings bytes it holds, every
// store the program made, and the faults a test wants it to show.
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
    std::optional<ProgramFileProblem> probe() override;
    using ProgramFile::store;
    std::optional<std::string> store(const SettingsBytes& bytes,
                                     const SettingsMask& changed) override;

    std::string programPath = "/opt/morvane/morvane";
    SettingsBytes stored{0, 1,  0,   0,   0, 0,  0,  0,   0,   0,   255,
                         0, 85, 170, 255, 0, 43, 85, 128, 170, 213, 255};
    std::optional<ProgramFileProblem> probeProblem;
    int probes = 0;
    // Stores from number `storeErrorFrom` on (0 = the first) fail with `storeError`.
    std::optional<std::string> storeError;
    int storeErrorFrom = 0;
    std::vector<SettingsBytes> stores;  // what the file held after each successful store
    int storeAttempts = 0;
};

}  // namespace mv::sim
