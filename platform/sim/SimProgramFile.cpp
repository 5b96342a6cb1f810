/*
 * Counts probes and store attempts, and either returns the configured fault or merges the masked
 * bytes and keeps a snapshot.
 */
#include "platform/sim/SimProgramFile.h"

namespace mv::sim {

std::optional<ProgramFileProblem> SimProgramFile::probe() {
    ++probes;
    return probeProblem;
}

std::optional<std::string> SimProgramFile::store(const SettingsBytes& bytes,
                                                 const SettingsMask& changed) {
    // A failed store uses up a number too.
    int attempt = storeAttempts++;
    if (storeError && attempt >= storeErrorFrom) return storeError;
    for (std::size_t i = 0; i < kSettingsBytes; ++i)
        if (changed[i]) stored[i] = bytes[i];
    stores.push_back(stored);
    return std::nullopt;
}

}  // namespace mv::sim
