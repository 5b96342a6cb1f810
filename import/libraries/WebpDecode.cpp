#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "import/Decoded.h"
#include "import/libraries/common/ColourProfile.h"
#include "import/libraries/common/ExifOrientation.h"

namespace mv {
namespace {

// The extended format's EXIF orientation and ICCP profile, read before the pixels so
// that the shrink on load is of the upright picture.
struct WebpExtras {
    int orientation = 1;
    SrgbConversion conversion;
};

void readExtras(std::span<const std::uint8_t> bytes, WebpExtras& extras) {
    WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return;
    const std::uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator chunk;
    if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        extras.conversion.useIcc(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        extras.orientation = exifOrientation(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
}

// libwebp holds the whole picture of a lossless file (its back references reach
// anywhere), the alpha plane of a lossy one, and an animation's canvas twice; a lossy
// opaque picture it decodes a band of macroblocks at a time.
const char* heldWholeKind(const WebPBitstreamFeatures& features) {
    if (features.has_animation) return "Animated WebP";
    if (features.format == 2) return "Lossless WebP";
    if (features.has_alpha) return "WebP with alpha";
    return nullptr;
}

ResultText webpSizeRefusal(const WebPBitstreamFeatures& features, const DecodeLimits& limits) {
    const auto width = static_cast<std::uint64_t>(features.width);
    const auto height = static_cast<std::uint64_t>(features.height);
    if (ResultText r = sizeRefusal(width, height, streamedLimits(limits)); !r.empty()) return r;
    const char* kind = heldWholeKind(features);
    if (!kind || width * height <= limits.mostPixels) return {};
    return std::string(kind) + " of " + std::to_string(width) + "x" + std::to_string(height) +
           " is over " + std::to_string(limits.mostPixels / 1'000'000) + " MP !";
}

// The first frame, composed on its canvas.
ResultText decodeFirstFrame(std::span<const std::uint8_t> bytes, RgbaImage& out) {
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
    return result;
}

}  // namespace

ResultText decodeWebp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return "WebP: cannot be read";
    WebPBitstreamFeatures& features = config.input;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return "WebP: not a valid file";
    if (ResultText r = webpSizeRefusal(features, limits); !r.empty()) return r;
    WebpExtras extras;
    readExtras(bytes, extras);
    const bool turned = extras.orientation >= 5;
    sourceWidth = turned ? features.height : features.width;
    sourceHeight = turned ? features.width : features.height;

    // Shrunk on load by a whole factor while twice the fitted size remains for the fit's
    // own filter; a picture that needs no more keeps every pixel. The fit is of the
    // upright picture, the decode of the stored one.
    int fitWidth = 0;
    int fitHeight = 0;
    fitSize(sourceWidth, sourceHeight, limits.screen, fitWidth, fitHeight);
    if (turned) std::swap(fitWidth, fitHeight);
    const int factor = std::min(features.width / (2 * fitWidth), features.height / (2 * fitHeight));
    out.width = features.width;
    out.height = features.height;
    if (factor >= 2 && !features.has_animation) {
        out.width = (features.width + factor - 1) / factor;
        out.height = (features.height + factor - 1) / factor;
        config.options.use_scaling = 1;
        config.options.scaled_width = out.width;
        config.options.scaled_height = out.height;
    }
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    if (features.has_animation) {
        if (ResultText r = decodeFirstFrame(bytes, out); r != "OK") return r;
    } else {
        config.output.colorspace = MODE_RGBA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = out.pixels.data();
        config.output.u.RGBA.stride = out.width * 4;
        config.output.u.RGBA.size = out.pixels.size();
        const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) return "WebP: damaged or cut short";
    }
    extras.conversion.convert(out);
    orientUpright(out, extras.orientation);
    if (sink) {
        sink->begin(out.width, out.height, sourceWidth, sourceHeight);
        const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
        for (int y = 0; y < out.height; ++y) sink->row(out.pixels.data() + y * stride);
        out = RgbaImage{};
    }
    return "OK";
}

}  // namespace mv
