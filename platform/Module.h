// The parts of the program that need large libraries are shared objects loaded
// on first use, so a start or a conversion that needs none of them does not
// pay for mapping and relocating them.
#pragma once

#include <string>

namespace mv {

// Calls `call` with the address of the module's `entry` once, the first time;
// later calls give the same table, or the same failure. The module file
// `fileName` is looked for in the executable's own folder, then where the
// install puts modules beside it; a loaded module stays loaded.
const void* moduleTableOnce(const std::string& fileName, const char* entry,
                            const void* (*call)(void* entry), std::string& failure);

// What the module's `entry`, a function without arguments, returns: its table.
template <class Table>
const Table* moduleTable(const std::string& fileName, const char* entry, std::string& failure) {
    auto call = [](void* address) -> const void* {
        return reinterpret_cast<const Table* (*)()>(address)();
    };
    return static_cast<const Table*>(moduleTableOnce(fileName, entry, call, failure));
}

}  // namespace mv
