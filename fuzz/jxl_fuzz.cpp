// Feeds arbitrary bytes to the JPEG XL decoder alone and checks the picture it gives.
#include "fuzz/Require.h"
#include "import/Decoded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mv::DecodeLimits limits;
    limits.mostPixels = 4'000'000;
    limits.mostStreamedPixels = 4'000'000;
    limits.threads = 1;
    mv::RgbaImage out;
    mv::ResultText result = mv::decodeJxl(std::span<const std::uint8_t>(data, size), limits, out);
    if (result == "OK") {
        require(out.width >= 1 && out.height >= 1, "size");
        require(out.pixels.size() == static_cast<std::size_t>(out.width) * out.height * 4,
                "pixel count");
    } else {
        require(!result.empty() && result.size() <= 66, "message length");
    }
    return 0;
}
