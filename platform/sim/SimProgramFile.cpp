/*
 * Counts probes and store attempts; a store made to fail still counts but leaves the held bytes
 * and the log unchanged.
 */
#include "platform/sim/SimProgramFile.h"

namespace mv::sim {

std::optional<ProgramFileProblem> SimProgramFile::probe() {
    ++probes;
    return probeProblem;
}

std::optional<std::string> SimProgramFile::store(const SettingsBytes& bytes) {
    int attempt = storeAttempts++;
    if (storeError && attempt >= storeErrorFrom) return storeError;
    stored = bytes;
    stores.push_back(bytes);
    return std::nullopt;
}

}  // namespace mv::sim
