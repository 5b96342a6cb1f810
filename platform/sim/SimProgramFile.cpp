#include "platform/sim/SimProgramFile.h"

namespace mv::sim {

std::optional<std::string> SimProgramFile::store(const SettingsBytes& bytes) {
    if (storeError) return storeError;
    stored = bytes;
    stores.push_back(bytes);
    return std::nullopt;
}

}  // namespace mv::sim
