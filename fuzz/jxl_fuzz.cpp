// Feeds arbitrary bytes to the JPEG XL decoder alone, with and without a row sink, and
// checks the picture it gives.
#include "fuzz/Require.h"
#include "import/Decoded.h"

namespace {

// The height is 0 until begin sets it, so a row that comes before begin fails the same check as
// one too many.
struct CountingSink final : mv::RowSink {
    int width = 0, height = 0, rows = 0;
    void begin(int w, int h, int, int) override { width = w, height = h; }
    void row(const std::uint8_t* rgba) override {
        require(rgba != nullptr && rows < height, "row past the picture");
        ++rows;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mv::DecodeLimits limits;
    // The two pixel limits are equal, so a picture accepted whole is not over the limit when it is
    // decoded again by rows.
    limits.mostPixels = 4'000'000;
    limits.mostStreamedPixels = 4'000'000;
    limits.threads = 1;
    const std::span<const std::uint8_t> bytes(data, size);
    mv::RgbaImage out;
    int sourceWidth = 0;
    int sourceHeight = 0;
    mv::ResultText result = mv::decodeJxl(bytes, limits, out, sourceWidth, sourceHeight, nullptr);
    if (result == "OK") {
        require(out.width >= 1 && out.height >= 1, "size");
        // Without a sink the picture must come at its source size. This has to be checked here,
        // because the second decode writes to the same two source variables.
        require(out.width == sourceWidth && out.height == sourceHeight, "source size");
        require(out.pixels.size() == static_cast<std::size_t>(out.width) * out.height * 4,
                "pixel count");
        CountingSink sink;
        mv::RgbaImage unused;
        require(mv::decodeJxl(bytes, limits, unused, sourceWidth, sourceHeight, &sink) == "OK",
                "the sink's decode differs");
        // The whole picture from the first decode is the measure for the rows of the second.
        require(sink.rows == out.height && sink.width == out.width, "rows given");
    } else {
        require(!result.empty() && result.size() <= 66, "message length");
    }
    return 0;
}
