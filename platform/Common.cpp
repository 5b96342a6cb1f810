// Platform helpers shared by both backends.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/Cp437.h"
#include "platform/Platform.h"

namespace mv {
namespace {

bool sameLettersIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::uint8_t readKeyPair(Keyboard& keys, bool& extended) {
    std::uint8_t k = keys.readKey();
    extended = (k == 0);
    if (extended) k = keys.readKey();
    return k;
}

std::optional<std::uint8_t> portCodeNamed(const std::string& name) {
    for (int code = 0; code <= kLastPortCode; ++code) {
        auto c = static_cast<std::uint8_t>(code);
        if (sameLettersIgnoringCase(name, portName(c))) return c;
    }
    return std::nullopt;
}

std::string cp437ToUtf8(const Text& text) {
    std::string out;
    for (unsigned char c : text) appendUtf8(out, c < 0x80 ? char32_t(c) : cp437ToUnicode(c));
    return out;
}

std::string resolveInputName(Files& files, const Text& typedName, const std::string& extension) {
    std::string typed = cp437ToUtf8(typedName);
    // A name typed with its extension (in any case) is taken as it stands.
    bool hasExtension =
        typed.size() > extension.size() &&
        sameLettersIgnoringCase(typed.substr(typed.size() - extension.size()), extension);
    std::string path = hasExtension ? typed : typed + extension;
    std::string refusal;
    // A name that is there but refused is the user's file: its reader says why.
    if (files.openRead(path, refusal) || !refusal.empty()) return path;
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string stem = base.substr(0, base.size() - extension.size());
    std::vector<std::string> listed = files.listFolder(folder.empty() ? std::string() : folder);
    auto inFolder = [&](const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
    };
    for (const std::string& name : listed) {
        if (name.size() == base.size() && name.compare(0, stem.size(), stem) == 0 &&
            sameLettersIgnoringCase(name.substr(stem.size()), extension)) {
            return inFolder(name);
        }
    }
    // No file with the name's own case: the whole name in any case.
    for (const std::string& name : listed) {
        if (sameLettersIgnoringCase(name, base)) return inFolder(name);
    }
    return path;
}

void runtimeError(Process& process, int code) {
    std::string line = "Runtime error " + std::to_string(code);
    if (code == 203) line += ": out of memory (heap overflow)";
    process.exitWithLine(code, line);
    __builtin_unreachable();  // the compiler does not carry [[noreturn]] through a virtual call
}

}  // namespace mv
