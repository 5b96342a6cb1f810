#include "platform/Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>

#ifndef MV_MODULE_RELATIVE_DIR
#define MV_MODULE_RELATIVE_DIR "../lib/morvane"
#endif

namespace mv {
namespace {

// The folder of the running executable, with a trailing slash; empty when unknown.
std::string executableFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

void* symbolOf(const std::string& fileName, const char* symbol, std::string& failure) {
    std::string folder = executableFolder();
    std::string firstFailure;
    for (const std::string& candidate :
         {folder + fileName, folder + MV_MODULE_RELATIVE_DIR + "/" + fileName}) {
        // Bound at once: a library short of a symbol is refused here with its name,
        // not ended mid-picture; binding lazily saved 0.2 % of a JPEG's run (measured).
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // A file that is there but will not load says more than one that is missing.
            const char* why = dlerror();
            std::string text = why ? why : candidate + ": cannot be loaded";
            if (firstFailure.empty() || access(candidate.c_str(), F_OK) == 0) firstFailure = text;
            continue;
        }
        if (void* address = dlsym(handle, symbol)) return address;
        const char* why = dlerror();
        failure = why ? why : candidate + ": no " + symbol;
        return nullptr;
    }
    failure = firstFailure;
    return nullptr;
}

}  // namespace

const void* moduleTableOnce(const std::string& fileName, const char* entry,
                            const void* (*call)(void* entry), std::string& failure) {
    struct Loaded {
        const void* table = nullptr;
        std::string failure;
    };
    static std::map<std::string, Loaded> loaded;
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    auto [at, fresh] = loaded.try_emplace(fileName);
    Loaded& module = at->second;
    if (fresh) {
        if (void* address = symbolOf(fileName, entry, module.failure)) module.table = call(address);
        if (!module.table && module.failure.empty()) module.failure = fileName + ": no table";
    }
    if (!module.table) failure = module.failure;
    return module.table;
}

}  // namespace mv
