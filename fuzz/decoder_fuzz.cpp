// One picture module's decoder on arbitrary bytes, called directly: MV_DECODER names
// it (decodePng, decodeGif, decodeWebp, decodeTiff; fuzz/run.sh builds one target each).
#include "fuzz/DecodeCheck.h"

#ifndef MV_DECODER
#error "MV_DECODER names the decoder"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mv::DecodeLimits limits = fuzzLimits();
    mv::RgbaImage out;
    const mv::ResultText result = mv::MV_DECODER({data, size}, limits, out);
    requireDecoded(result, out, limits);
    return 0;
}
