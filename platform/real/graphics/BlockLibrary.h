// libchafa's part of the preview, the block view and the terminal database,
// lives in the module morvane-blocks.so, loaded the first time either is needed.
#pragma once

#include <memory>

#include "platform/real/graphics/GraphicsEncode.h"

namespace mv::real {

struct BlockLibrary {
    std::unique_ptr<FrameEncoder> (*makeEncoder)(const GraphicsLayout& layout);
    // What the terminal database says of the environment; halfBlocksOnly is left unset.
    EnvironmentGraphics (*environment)(char** environment);
};

inline constexpr const char* kBlockModule = "morvane-blocks.so";
inline constexpr const char* kBlockModuleEntry = "mv_block_library";

// The module's table, loaded on the first call; null with `failure` saying why.
const BlockLibrary* blockLibrary(std::string& failure);

// In the module.
std::unique_ptr<FrameEncoder> makeChafaEncoder(const GraphicsLayout& layout);
EnvironmentGraphics chafaEnvironment(char** environment);

}  // namespace mv::real

extern "C" const mv::real::BlockLibrary* mv_block_library();
