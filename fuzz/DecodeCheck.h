// What every picture decoder promises, whatever the bytes: a picture within the
// limits with all its pixels, or a short message.
#pragma once

#include "fuzz/Require.h"
#include "import/Decoded.h"

namespace {

// Smaller than the program's, so that each run stays quick; one thread, so that a
// run depends on its input alone.
mv::DecodeLimits fuzzLimits() {
    mv::DecodeLimits limits;
    limits.mostPixels = 4'000'000;
    limits.mostStreamedPixels = 4'000'000;
    limits.threads = 1;
    return limits;
}

void requireDecoded(const mv::ResultText& result, const mv::RgbaImage& out,
                    const mv::DecodeLimits& limits) {
    if (result != "OK") {
        // The import shows it in an alert as it stands.
        require(!result.empty() && result.size() <= 48, "message length");
        return;
    }
    require(out.width >= 1 && out.height >= 1, "empty picture");
    require(out.width <= limits.mostSide && out.height <= limits.mostSide, "side over the limit");
    const auto pixels =
        static_cast<std::uint64_t>(out.width) * static_cast<std::uint64_t>(out.height);
    require(pixels <= limits.mostPixels, "pixels over the limit");
    require(out.pixels.size() == pixels * 4, "pixel bytes and size differ");
}

}  // namespace
