// The HEIF and JPEG XL libraries (and the AV1 decoder under HEIF) print their reasons
// for refusing a file through stdio's stderr. Both programs write to the terminal by
// descriptor, never through stdio, so that stream is sent nowhere rather than across
// the full screen; the descriptor itself is left alone.
#pragma once

#include <cstdio>

namespace mv {

inline void quietLibraryMessages() {
    static const bool quiet = [] {
        if (std::FILE* nowhere = std::fopen("/dev/null", "w")) stderr = nowhere;
        return true;
    }();
    (void)quiet;
}

}  // namespace mv
