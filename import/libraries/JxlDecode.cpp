/*
 * Decodes a JPEG XL file held in memory to 8-bit straight RGBA in sRGB, either into an image or
 * row by row into a sink. The decoder runs as an event loop: the basic info fixes size and channel
 * count, the colour event fills the conversion, the buffer request supplies the memory, and the
 * finished frame is converted and delivered. Each step relies on what earlier events left in the
 * shared locals. With a sink, the whole picture is still decoded first and only then handed over
 * in rows.
 */
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/version.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "import/Decoded.h"
#include "import/libraries/common/ColourProfile.h"
#include "import/libraries/common/QuietLibraries.h"

namespace mv {
namespace {

// The pixel format argument the colour queries took before 0.9.
#if JPEGXL_NUMERIC_VERSION < JPEGXL_COMPUTE_NUMERIC_VERSION(0, 9, 0)
#define MV_JXL_FORMAT nullptr,
#else
#define MV_JXL_FORMAT
#endif

// Owns the two library handles, so that every early return of the decode frees them.
struct JxlSession {
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    void* runner = nullptr;

    ~JxlSession() {
        // The decoder goes first because it holds a pointer to the runner, which must outlive it.
        if (decoder) JxlDecoderDestroy(decoder);
        if (runner) JxlThreadParallelRunnerDestroy(runner);
    }
};

JxlColorEncoding srgbEncoding(bool gray) {
    JxlColorEncoding srgb{};
    srgb.color_space = gray ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    srgb.white_point = JXL_WHITE_POINT_D65;
    srgb.primaries = JXL_PRIMARIES_SRGB;
    srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    return srgb;
}

bool isSrgb(const JxlColorEncoding& e) {
    // Primaries are compared only for RGB, as gray has none that matter. Any other encoding, even
    // one close to sRGB, fails here and takes the ICC route.
    return (e.color_space == JXL_COLOR_SPACE_RGB || e.color_space == JXL_COLOR_SPACE_GRAY) &&
           e.white_point == JXL_WHITE_POINT_D65 &&
           (e.color_space == JXL_COLOR_SPACE_GRAY || e.primaries == JXL_PRIMARIES_SRGB) &&
           e.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The colour space the decoded pixels are in, to sRGB: none when they are sRGB already.
void profileOf(JxlDecoder* decoder, SrgbConversion& conversion) {
    JxlColorEncoding data{};
    if (JxlDecoderGetColorAsEncodedProfile(decoder, MV_JXL_FORMAT JXL_COLOR_PROFILE_TARGET_DATA,
                                           &data) == JXL_DEC_SUCCESS &&
        isSrgb(data))
        return;
    std::size_t size = 0;
    // Not plain sRGB, or not expressible as an encoding: the ICC profile is fetched instead. If
    // that is missing or empty, the conversion is left as it was constructed.
    if (JxlDecoderGetICCProfileSize(decoder, MV_JXL_FORMAT JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0)
        return;
    std::vector<std::uint8_t> icc(size);
    if (JxlDecoderGetColorAsICCProfile(decoder, MV_JXL_FORMAT JXL_COLOR_PROFILE_TARGET_DATA,
                                       icc.data(), icc.size()) == JXL_DEC_SUCCESS)
        conversion.useIcc(icc.data(), icc.size());
}

// The held picture to the sink a row at a time, each made straight sRGB with alpha.
void giveRows(const PixelBytes& held, std::size_t channels, int width, int height,
              const SrgbConversion& conversion, RowSink& sink) {
    const std::size_t w = static_cast<std::size_t>(width);
    PixelBytes row(w * 4);
    sink.begin(width, height, width, height);
    for (int y = 0; y < height; ++y) {
        // Rows lie packed without padding: at width 100 with 3 channels, row 2 starts at byte 600.
        const std::uint8_t* from = held.data() + static_cast<std::size_t>(y) * w * channels;
        if (channels == 4) {
            std::memcpy(row.data(), from, w * 4);
        } else {
            for (std::size_t x = 0; x < w; ++x) {
                // Held RGB has no alpha, so each pixel widens from 3 bytes to 4 and is made
                // opaque.
                std::memcpy(&row[x * 4], from + x * 3, 3);
                row[x * 4 + 3] = 255;
            }
        }
        conversion.convert(row.data(), w);
        sink.row(row.data());
    }
}

}  // namespace

// Returns "OK" or a short reason for failure. The source size is written as soon as the header is
// accepted, so it may be set even when a later step fails.
ResultText decodeJxl(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink) {
    quietLibraryMessages();
    JxlSession session;
    JxlDecoder* decoder = session.decoder;
    if (!decoder) return "JPEG XL: out of memory";
    // A limit of zero or less means one thread per hardware thread; hardware_concurrency may
    // itself return 0, hence the floor of 1.
    const std::size_t threads = limits.threads > 0
                                    ? static_cast<std::size_t>(limits.threads)
                                    : std::max<std::size_t>(1, std::thread::hardware_concurrency());
    // One thread needs no runner. If the runner cannot be created, decoding carries on without it;
    // only a refusal to attach an existing one is an error.
    if (threads > 1) {
        session.runner = JxlThreadParallelRunnerCreate(nullptr, threads);
        if (session.runner && JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner,
                                                          session.runner) != JXL_DEC_SUCCESS)
            return "JPEG XL: cannot be read";
    }
    if (JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
        return "JPEG XL: cannot be read";
    // The decoder turns the picture upright and gives straight alpha.
    JxlDecoderSetKeepOrientation(decoder, JXL_FALSE);
    JxlDecoderSetUnpremultiplyAlpha(decoder, JXL_TRUE);
    if (JxlDecoderSetInput(decoder, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
        return "JPEG XL: cannot be read";
    // The whole file has been given, so a later request for more input can only mean that it is
    // cut short.
    JxlDecoderCloseInput(decoder);
    // Four 8-bit channels with alignment 0, that is, no padding at row ends; the size check and
    // giveRows both count on this.
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    SrgbConversion conversion;
    // With a sink, an opaque picture is held as RGB, a quarter less, and each row is made
    // RGBA on its way to the sink. libjxl 0.7 gives no rows as they come: its row callback
    // holds the whole picture as floats (895 MB for 8000 x 8000, against 342 MB so).
    PixelBytes held;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder)) {
            case JXL_DEC_ERROR:
                return "JPEG XL: damaged file";
            case JXL_DEC_NEED_MORE_INPUT:
                return "JPEG XL: file cut short";
            case JXL_DEC_BASIC_INFO: {
                if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS)
                    return "JPEG XL: damaged file";
                // Checked before any pixel memory is allocated, so an oversized header costs
                // nothing.
                if (ResultText refusal = sizeRefusal(info.xsize, info.ysize, limits);
                    !refusal.empty())
                    return refusal;
                // Orientation values from transpose upwards are the quarter turns, which exchange
                // width and height.
                const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
                out.width = static_cast<int>(turned ? info.ysize : info.xsize);
                out.height = static_cast<int>(turned ? info.xsize : info.ysize);
                sourceWidth = out.width;
                sourceHeight = out.height;
                // Must be settled before the buffer is requested, since its size follows from the
                // channel count. Without a sink it stays at 4, because the output image is RGBA.
                if (sink && info.alpha_bits == 0) format.num_channels = 3;
                break;
            }
            case JXL_DEC_COLOR_ENCODING: {
                // A lossy file decodes to any space asked for; a lossless one keeps its own.
                const JxlColorEncoding srgb = srgbEncoding(info.num_color_channels == 1);
                // The preference has to be set before profileOf asks which space the pixels will
                // be in; the answer then holds whether or not the decoder took the preference.
                if (!info.uses_original_profile) JxlDecoderSetPreferredColorProfile(decoder, &srgb);
                profileOf(decoder, conversion);
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t size = 0;
                // The library's size must match the packed layout exactly: 100 x 50 opaque pixels
                // for a sink take 100 * 50 * 3 = 15000 bytes, and 20000 as RGBA.
                if (JxlDecoderImageOutBufferSize(decoder, &format, &size) != JXL_DEC_SUCCESS ||
                    size != static_cast<std::size_t>(out.width) * out.height * format.num_channels)
                    return "JPEG XL: damaged file";
                PixelBytes& pixels = sink ? held : out.pixels;
                pixels.resize(size);
                if (JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), size) !=
                    JXL_DEC_SUCCESS)
                    return "JPEG XL: damaged file";
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                // The first frame of an animation is the picture.
                if (!sink) {
                    conversion.convert(out);
                    return "OK";
                }
                giveRows(held, format.num_channels, out.width, out.height, conversion, *sink);
                // With a sink the image only carried the dimensions, so it is handed back empty.
                out = RgbaImage{};
                return "OK";
            // A finished frame returns above, so reaching the end of the stream means none was
            // found.
            case JXL_DEC_SUCCESS:
                return "JPEG XL: no picture in the file";
            default:
                break;
        }
    }
}

}  // namespace mv
