// Placeholder until the real program file lands; removed by its owner.
#include <cstdio>
#include <cstdlib>

#include "platform/real/RealFacets.h"

namespace mv::real {
namespace {

class FixedProgramFile final : public ProgramFile {
  public:
    std::string path() override { return "morvane"; }
    SettingsBytes initialSettings() override { return {0, 1, 0, 0}; }
    std::optional<std::string> probe() override { return std::nullopt; }
    std::optional<std::string> store(const SettingsBytes&) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<ProgramFile> makeProgramFile(const std::string&) {
    return std::make_unique<FixedProgramFile>();
}

}  // namespace mv::real
