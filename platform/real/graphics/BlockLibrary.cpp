// The program's side of the block view: the module on first use, and a view
// that says why it cannot draw when the module is missing.
#include "platform/real/graphics/BlockLibrary.h"

#include <cstring>

#include "platform/Module.h"

namespace mv::real {
namespace {

// Fails every frame, as an encoder does when its library cannot start.
class UnavailableEncoder final : public FrameEncoder {
  public:
    UnavailableEncoder(const GraphicsLayout& layout, std::string why)
        : FrameEncoder(layout), why_(std::move(why)) {}
    ResultText encode(const Frame&, const Palette&, const TextCells&, std::string& out) override {
        out.clear();
        return why_;
    }

  private:
    std::string why_;
};

}  // namespace

const BlockLibrary* blockLibrary(std::string& failure) {
    std::string why;
    const BlockLibrary* library = moduleTable<BlockLibrary>(kBlockModule, kBlockModuleEntry, why);
    if (!library) failure = "libchafa not available: " + why;
    return library;
}

std::unique_ptr<FrameEncoder> makeBlockEncoder(const GraphicsLayout& layout) {
    std::string failure;
    if (const BlockLibrary* library = blockLibrary(failure)) return library->makeEncoder(layout);
    return std::make_unique<UnavailableEncoder>(layout, failure);
}

EnvironmentGraphics environmentGraphics(char** environment) {
    std::string failure;
    EnvironmentGraphics env;
    // Without the database the terminal's answer alone chooses kitty or sixel.
    if (const BlockLibrary* library = blockLibrary(failure))
        env = library->environment(environment);
    const char* term = nullptr;
    for (char** entry = environment; entry && *entry; ++entry)
        if (std::strncmp(*entry, "TERM=", 5) == 0) term = *entry + 5;
    env.halfBlocksOnly = term != nullptr && std::strncmp(term, "linux", 5) == 0;
    return env;
}

}  // namespace mv::real
