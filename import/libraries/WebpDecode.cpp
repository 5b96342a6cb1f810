#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "import/Decoded.h"
#include "import/libraries/common/ColourProfile.h"
#include "import/libraries/common/ExifOrientation.h"

namespace mv {
namespace {

// The extended format's EXIF and ICCP chunks, applied to the decoded canvas.
void applyExtras(std::span<const std::uint8_t> bytes, RgbaImage& out) {
    WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return;
    const std::uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator chunk;
    if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        SrgbConversion conversion;
        if (conversion.useIcc(chunk.chunk.bytes, chunk.chunk.size)) conversion.convert(out);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    int orientation = 1;
    if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        orientation = exifOrientation(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    orientUpright(out, orientation);
}

}  // namespace

ResultText decodeWebp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return "WebP: not a valid file";
    if (ResultText r = sizeRefusal(static_cast<std::uint64_t>(features.width),
                                   static_cast<std::uint64_t>(features.height), limits);
        !r.empty())
        return r;
    out.width = features.width;
    out.height = features.height;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    if (!features.has_animation) {
        if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(),
                                out.width * 4))
            return "WebP: damaged or cut short";
        applyExtras(bytes, out);
        return "OK";
    }
    // An animation gives its first frame, composed on its canvas.
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return "WebP: cannot be read";
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) return "WebP: damaged animation";
    WebPAnimInfo info;
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    ResultText result = "OK";
    if (!WebPAnimDecoderGetInfo(decoder, &info) ||
        info.canvas_width != static_cast<std::uint32_t>(out.width) ||
        info.canvas_height != static_cast<std::uint32_t>(out.height) || info.frame_count == 0) {
        result = "WebP: animation without frames";
    } else if (!WebPAnimDecoderGetNext(decoder, &frame, &timestamp)) {
        result = "WebP: damaged animation";
    } else {
        std::memcpy(out.pixels.data(), frame, out.pixels.size());
    }
    WebPAnimDecoderDelete(decoder);
    if (result == "OK") applyExtras(bytes, out);
    return result;
}

}  // namespace mv
