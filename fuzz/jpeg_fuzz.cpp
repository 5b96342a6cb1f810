// The JPEG module's decoder on arbitrary bytes, both ways: rows handed to a sink as
// the import takes them, and the whole picture. Both must end alike.
#include "fuzz/DecodeCheck.h"

namespace {

// Holds the decoder to the sink's contract and reads every byte of every row.
class CheckedSink final : public mv::RowSink {
  public:
    void begin(int width, int height, int sourceWidth, int sourceHeight) override {
        require(!begun, "begun twice");
        require(width >= 1 && height >= 1, "no rows to come");
        require(width <= sourceWidth && height <= sourceHeight, "rows larger than the source");
        begun = true;
        width_ = width;
        rowsExpected = height;
    }
    void row(const std::uint8_t* rgba) override {
        require(begun, "a row before begin");
        require(rows < rowsExpected, "more rows than said");
        unsigned sum = 0;
        for (int i = 0; i < width_ * 4; ++i) sum += rgba[i];
        checksum += sum;
        ++rows;
    }
    bool begun = false;
    int rows = 0;
    int rowsExpected = 0;
    unsigned checksum = 0;

  private:
    int width_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mv::DecodeLimits limits = fuzzLimits();
    const std::span<const std::uint8_t> bytes(data, size);

    CheckedSink sink;
    mv::RgbaImage streamed;
    int streamedWidth = 0;
    int streamedHeight = 0;
    const mv::ResultText viaSink =
        mv::decodeJpeg(bytes, limits, streamed, streamedWidth, streamedHeight, &sink);
    if (viaSink == "OK" && sink.begun) require(sink.rows == sink.rowsExpected, "rows missing");
    if (!sink.begun) requireDecoded(viaSink, streamed, limits);

    mv::RgbaImage whole;
    int sourceWidth = 0;
    int sourceHeight = 0;
    const mv::ResultText result =
        mv::decodeJpeg(bytes, limits, whole, sourceWidth, sourceHeight, nullptr);
    requireDecoded(result, whole, limits);
    require(result == viaSink, "the two ways end differently");
    if (result == "OK") {
        require(sourceWidth == streamedWidth && sourceHeight == streamedHeight, "source sizes");
        require(whole.width <= sourceWidth && whole.height <= sourceHeight, "enlarged");
    }
    return 0;
}
