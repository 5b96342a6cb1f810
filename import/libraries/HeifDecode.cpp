/*
 * Decodes a HEIF or AVIF picture from memory into straight 8-bit RGBA rows in sRGB. decodeHeif
 * opens the bytes through a HeifSession, checks the size against the limits and has libheif decode
 * to RGB. planesOf or interleavedOf then describes the result as a Planes view, so one row loop
 * serves both memory layouts. Each row is gathered, freed of premultiplied alpha, colour
 * converted, and then left in the output image or handed to the sink. Failures come back as text,
 * and the session releases the library's objects on every return.
 */
#include <libheif/heif.h>

#include <algorithm>
#include <vector>

#include "import/Decoded.h"
#include "import/libraries/common/ColourProfile.h"
#include "import/libraries/common/QuietLibraries.h"

namespace mv {
namespace {

// Everything the library hands out, given back however the decode ends.
struct HeifSession {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_decoding_options* options = nullptr;
    heif_image* image = nullptr;
    heif_color_profile_nclx* nclx = nullptr;

    // Each pointer starts null, so a return at any stage frees just what was obtained by then. The
    // context goes last because the handle and the image came out of it. A session must not be
    // copied, or both copies would free the same objects.
    ~HeifSession() {
        if (nclx) heif_nclx_color_profile_free(nclx);
        if (image) heif_image_release(image);
        if (options) heif_decoding_options_free(options);
        if (handle) heif_image_handle_release(handle);
        if (context) heif_context_free(context);
    }
};

// The nclx colour of the file, when it is not sRGB and is a plain curve: the
// perceptual quantiser and hybrid log-gamma pictures stay as decoded.
bool namedSpace(const heif_color_profile_nclx& nclx, NamedColourSpace& space) {
    double gamma = 0;
    switch (nclx.transfer_characteristics) {
        case heif_transfer_characteristic_linear:
            gamma = 1.0;
            break;
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
            gamma = 2.2;
            break;
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
            gamma = 2.8;
            break;
        // These curves leave gamma at 0, so for them only the primaries can make the picture
        // differ from sRGB.
        case heif_transfer_characteristic_ITU_R_BT_709_5:
        case heif_transfer_characteristic_unspecified:
        case heif_transfer_characteristic_ITU_R_BT_601_6:
        case heif_transfer_characteristic_IEC_61966_2_1:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
            break;
        default:
            return false;
    }
    const bool srgbPrimaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               nclx.color_primaries == heif_color_primaries_unspecified;
    // Both conditions are needed: linear data with BT.709 primaries has gamma 1.0 and still goes
    // on to be converted.
    if (srgbPrimaries && gamma == 0) return false;
    space = {nclx.color_primary_red_x,   nclx.color_primary_red_y,   nclx.color_primary_green_x,
             nclx.color_primary_green_y, nclx.color_primary_blue_x,  nclx.color_primary_blue_y,
             nclx.color_primary_white_x, nclx.color_primary_white_y, gamma};
    // Turning a chromaticity into XYZ divides by its y, so a file with a zero or negative y is
    // treated as having no named space.
    return space.whiteY > 0 && space.redY > 0 && space.greenY > 0 && space.blueY > 0;
}

// An ICC profile takes precedence: once the file has one, the nclx colour is not consulted, even
// if the profile turns out empty or cannot be read. When neither gives a usable space, the
// conversion stays as it was constructed. The nclx is stored in the session, which frees it.
void profileOf(HeifSession& session, SrgbConversion& conversion) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(session.handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        std::vector<std::uint8_t> icc(heif_image_handle_get_raw_color_profile_size(session.handle));
        if (!icc.empty() &&
            heif_image_handle_get_raw_color_profile(session.handle, icc.data()).code ==
                heif_error_Ok)
            conversion.useIcc(icc.data(), icc.size());
        return;
    }
    NamedColourSpace space{};
    if (heif_image_handle_get_nclx_color_profile(session.handle, &session.nclx).code ==
            heif_error_Ok &&
        session.nclx && namedSpace(*session.nclx, space))
        conversion.useNamed(space);
}

// The decoded picture's 8-bit channels, wherever they lie: each a start, a row stride
// and a step between pixels.
struct Channel {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int step = 1;
};

// A view that owns nothing: the pointers lead into the decoded heif_image and hold only until that
// image is released.
struct Planes {
    int width = 0;
    int height = 0;
    Channel red, green, blue, alpha;  // alpha's data is null for an opaque picture

    // Writes width * 4 bytes, so the target must have that much room. Stepping by each channel's
    // own step lets separate planes (step 1) and interleaved pixels (step 3 or 4) share the loop.
    void rowInto(int y, std::uint8_t* to) const {
        const std::size_t n = static_cast<std::size_t>(width);
        // The row number is widened before multiplying, so the offset is not computed in int,
        // which a large picture could overflow.
        auto at = [y](const Channel& c) { return c.data + static_cast<std::size_t>(y) * c.stride; };
        const std::uint8_t* r = at(red);
        const std::uint8_t* g = at(green);
        const std::uint8_t* b = at(blue);
        for (std::size_t x = 0; x < n; ++x) {
            to[x * 4] = r[x * red.step];
            to[x * 4 + 1] = g[x * green.step];
            to[x * 4 + 2] = b[x * blue.step];
        }
        if (!alpha.data) {
            for (std::size_t x = 0; x < n; ++x) to[x * 4 + 3] = 255;
        } else {
            const std::uint8_t* a = at(alpha);
            for (std::size_t x = 0; x < n; ++x) to[x * 4 + 3] = a[x * alpha.step];
        }
    }
};

// The size must match because rowInto uses the same x and y for all channels; a smaller plane
// would be read past its end. The depth must be 8 because it reads one byte per sample.
bool planeOf(const heif_image* image, heif_channel channel, int width, int height, Channel& c) {
    if (!heif_image_has_channel(image, channel) ||
        heif_image_get_bits_per_pixel(image, channel) != 8 ||
        heif_image_get_width(image, channel) != width ||
        heif_image_get_height(image, channel) != height)
        return false;
    c.data = heif_image_get_plane_readonly(image, channel, &c.stride);
    c.step = 1;
    return c.data != nullptr;
}

// False when the image is not three 8-bit planes of one size (and an alpha one, if any).
bool planesOf(const heif_image* image, Planes& planes) {
    planes.width = heif_image_get_width(image, heif_channel_R);
    planes.height = heif_image_get_height(image, heif_channel_R);
    if (planes.width <= 0 || planes.height <= 0) return false;
    const int w = planes.width;
    const int h = planes.height;
    if (!planeOf(image, heif_channel_R, w, h, planes.red) ||
        !planeOf(image, heif_channel_G, w, h, planes.green) ||
        !planeOf(image, heif_channel_B, w, h, planes.blue))
        return false;
    // An alpha plane that exists but does not fit fails the whole check, so the picture is decoded
    // again rather than passed off as opaque.
    planes.alpha = {};
    return !heif_image_has_channel(image, heif_channel_Alpha) ||
           planeOf(image, heif_channel_Alpha, w, h, planes.alpha);
}

// The alpha flag must match the chroma that was requested: it sets the distance between pixels, 4
// bytes for RGBA and 3 for RGB. A wrong one would shift the colours along the row.
bool interleavedOf(const heif_image* image, bool alpha, Planes& planes) {
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    planes.width = heif_image_get_width(image, heif_channel_interleaved);
    planes.height = heif_image_get_height(image, heif_channel_interleaved);
    if (!plane || planes.width <= 0 || planes.height <= 0) return false;
    const int step = alpha ? 4 : 3;
    planes.red = {plane, stride, step};
    planes.green = {plane + 1, stride, step};
    planes.blue = {plane + 2, stride, step};
    planes.alpha = alpha ? Channel{plane + 3, stride, step} : Channel{};
    return true;
}

}  // namespace

ResultText decodeHeif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink) {
    // The brand only chooses the prefix of the messages. Capping the length at 64 also keeps the
    // cast to int in range.
    const heif_brand brand =
        heif_main_brand(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 64)));
    const std::string format = brand == heif_avif || brand == heif_avis ? "AVIF: " : "HEIF: ";
    // The 48 characters include the prefix, so 42 are left for the library's message.
    auto failure = [&](const heif_error& error) {
        return (format + (error.message && *error.message ? error.message : "cannot be read"))
            .substr(0, 48);
    };
    quietLibraryMessages();
    HeifSession session;
    if (!session.context) return format + "out of memory";
    // Set before the file is read, so that the limit already holds while libheif parses it.
    heif_context_set_maximum_image_size_limit(session.context, limits.mostSide);
    if (limits.threads > 0) heif_context_set_max_decoding_threads(session.context, limits.threads);
    // The context keeps pointing into the caller's bytes, which must therefore stay alive and
    // unchanged until the session ends.
    heif_error error = heif_context_read_from_memory_without_copy(session.context, bytes.data(),
                                                                  bytes.size(), nullptr);
    if (error.code != heif_error_Ok) return failure(error);
    error = heif_context_get_primary_image_handle(session.context, &session.handle);
    if (error.code != heif_error_Ok) return failure(error);
    // The size after the file's turns and crop, which the decode applies.
    const int width = heif_image_handle_get_width(session.handle);
    const int height = heif_image_handle_get_height(session.handle);
    // A negative size is raised to 0 first, since casting -1 to unsigned would give an enormous
    // number.
    if (ResultText refusal = sizeRefusal(static_cast<std::uint64_t>(std::max(width, 0)),
                                         static_cast<std::uint64_t>(std::max(height, 0)), limits);
        !refusal.empty())
        return refusal;
    session.options = heif_decoding_options_alloc();
    if (!session.options) return format + "out of memory";
    session.options->convert_hdr_to_8bit = 1;
    // Planes of red, green and blue: libheif makes them from the decoded YCbCr in one step,
    // where interleaved pixels take a second whole copy on the way (93 MB against 58 MB
    // for a 4032 x 3024 HEIC). A deeper picture comes interleaved, which libheif 1.15 makes
    // 8-bit (its planes it leaves 16-bit), and so does one it cannot give as planes.
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(session.handle) > 8 ||
                      heif_image_handle_get_chroma_bits_per_pixel(session.handle) > 8;
    Planes planes;
    bool planar = false;
    if (!deep) {
        error = heif_decode_image(session.handle, &session.image, heif_colorspace_RGB,
                                  heif_chroma_444, session.options);
        planar = error.code == heif_error_Ok && planesOf(session.image, planes);
    }
    // The second decode runs for a deep picture, for one whose planes did not fit, or when only
    // the colour conversion was unsupported. Any other error would just recur, so it falls through
    // to the failure return below.
    if (!planar && (deep || error.code == heif_error_Ok ||
                    error.subcode == heif_suberror_Unsupported_color_conversion)) {
        // Releasing the first image before decoding again avoids holding two pictures at once, and
        // the null keeps the destructor from freeing it twice.
        if (session.image) heif_image_release(session.image);
        session.image = nullptr;
        const bool alpha = heif_image_handle_has_alpha_channel(session.handle) != 0;
        error = heif_decode_image(
            session.handle, &session.image, heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, session.options);
        if (error.code == heif_error_Ok && !interleavedOf(session.image, alpha, planes))
            return format + "no picture decoded";
    }
    if (error.code != heif_error_Ok) return failure(error);
    const int w = planes.width;
    const int h = planes.height;
    // Checked again because the buffers below are sized from the decoded image, not from the size
    // the handle announced.
    if (ResultText refusal =
            sizeRefusal(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits);
        !refusal.empty())
        return refusal;
    const bool premultiplied =
        planes.alpha.data && heif_image_is_premultiplied_alpha(session.image) != 0;
    SrgbConversion conversion;
    profileOf(session, conversion);

    // Set only after decoding and both size checks have succeeded; an earlier return leaves the
    // caller's values alone.
    sourceWidth = w;
    sourceHeight = h;
    // Each row is made straight sRGB with alpha on its own, so that with a sink the
    // picture is held only once, in the library's planes.
    PixelBytes single;
    // With a sink, out is not touched and one row buffer is reused, so a row's bytes last only
    // until the next one is made.
    if (sink) {
        sink->begin(w, h, w, h);
        single.resize(static_cast<std::size_t>(w) * 4);
    } else {
        out.width = w;
        out.height = h;
        out.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* to =
            sink ? single.data() : out.pixels.data() + static_cast<std::size_t>(y) * w * 4;
        planes.rowInto(y, to);
        if (premultiplied) {
            for (std::uint8_t* p = to; p != to + static_cast<std::size_t>(w) * 4; p += 4) {
                // Division by alpha, rounded: a stored 64 at alpha 128 gives (16320 + 64) / 128 =
                // 128. A colour above its alpha, such as 200 at 128, would give 398 and is capped
                // at 255. Alpha 0 would divide by zero, and 255 changes nothing.
                const unsigned a = p[3];
                for (int k = 0; k < 3 && a != 0 && a != 255; ++k)
                    p[k] = static_cast<std::uint8_t>(std::min(255u, (p[k] * 255u + a / 2) / a));
            }
        }
        // This has to follow the division by alpha, because the transfer curves are not linear and
        // would give wrong colours for premultiplied values.
        conversion.convert(to, static_cast<std::size_t>(w));
        if (sink) sink->row(to);
    }
    return "OK";
}

}  // namespace mv
