// The parts of the program that need large libraries are shared objects loaded
// on first use, so a start or a conversion that needs none of them does not
// pay for mapping and relocating them.
#pragma once

#include <string>

namespace mv {

// The address of `symbol` in the module file `fileName`, looked for in the
// executable's own folder, then where the install puts modules beside it.
// Null when it cannot be loaded; `failure` then holds the loader's words.
// A loaded module stays loaded.
void* moduleSymbol(const std::string& fileName, const char* symbol, std::string& failure);

}  // namespace mv
