// The formats phones and cameras write (HEIC, AVIF, JPEG XL), and the orientation and
// colour profile of every format that carries them. The fixtures are made here through
// the libraries themselves: a small picture of six gray blocks stored in each of the
// eight orientations, a Display P3 profile made by Little CMS, and a damaged profile.
#include <fcntl.h>
#include <jxl/encode.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>

#include "import/Decoded.h"
#include "import/Import.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

// The HEVC encoder that makes the HEIC fixtures keeps a few blocks to the end of the
// process; they are the library's, not the decoder's under test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

namespace mv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Pixels {
    int width = 0;
    int height = 0;
    Bytes rgba;
    std::uint8_t* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// ---- The picture and its stored forms -------------------------------------------------

constexpr int kBlock = 16;
// Six blocks, three across and two down, each its own gray: no turn or mirror of
// the picture gives it back.
constexpr std::uint8_t kBlockGrays[2][3] = {{0, 60, 120}, {170, 210, 250}};

Pixels uprightBlocks() {
    Pixels p{3 * kBlock, 2 * kBlock, {}};
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint8_t* q = p.at(x, y);
            q[0] = q[1] = q[2] = kBlockGrays[y / kBlock][x / kBlock];
            q[3] = 255;
        }
    return p;
}

Pixels mirrored(Pixels p) {
    Pixels out = p;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) std::memcpy(out.at(p.width - 1 - x, y), p.at(x, y), 4);
    return out;
}

// A quarter turn clockwise.
Pixels turned(Pixels p) {
    Pixels out{p.height, p.width, Bytes(p.rgba.size())};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) std::memcpy(out.at(p.height - 1 - y, x), p.at(x, y), 4);
    return out;
}

Pixels turnedTimes(Pixels p, int quarters) {
    for (int i = 0; i < quarters; ++i) p = turned(std::move(p));
    return p;
}

// What a file holds whose orientation tag says how to make `upright` of it: tag 6
// asks for a quarter turn clockwise, so the file holds the picture turned back.
Pixels storedFor(const Pixels& upright, int orientation) {
    switch (orientation) {
        case 2:
            return mirrored(upright);
        case 3:
            return turnedTimes(upright, 2);
        case 4:
            return mirrored(turnedTimes(upright, 2));
        case 5:
            return mirrored(turnedTimes(upright, 1));
        case 6:
            return turnedTimes(upright, 3);
        case 7:
            return mirrored(turnedTimes(upright, 3));
        case 8:
            return turnedTimes(upright, 1);
        default:
            return upright;
    }
}

// ---- Profiles -----------------------------------------------------------------------

Bytes p3Profile() {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &p3, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The P3 profile with everything past its tag table overwritten: a header and table
// that pass the file formats' checks, tags no reader can use.
Bytes damagedProfile() {
    Bytes bytes = p3Profile();
    const std::uint32_t tags = std::uint32_t{bytes[128]} << 24 | std::uint32_t{bytes[129]} << 16 |
                               std::uint32_t{bytes[130]} << 8 | bytes[131];
    for (std::size_t i = 132 + 12 * tags; i < bytes.size(); ++i) bytes[i] = 0xAB;
    return bytes;
}

// The colour Little CMS makes of a P3 colour in sRGB, as the decoders are to give it.
std::array<std::uint8_t, 3> p3InSrgb(std::array<std::uint8_t, 3> p3) {
    Bytes icc = p3Profile();
    cmsHPROFILE source =
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t =
        cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::array<std::uint8_t, 3> out{};
    cmsDoTransform(t, p3.data(), out.data(), 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return out;
}

Pixels filled(int width, int height, std::array<std::uint8_t, 3> colour) {
    Pixels p{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        p.rgba.insert(p.rgba.end(), {colour[0], colour[1], colour[2], 255});
    return p;
}

// ---- Writers, one a format ------------------------------------------------------------

bool hasAlpha(const Pixels& p) {
    for (std::size_t i = 3; i < p.rgba.size(); i += 4)
        if (p.rgba[i] != 255) return true;
    return false;
}

struct Extras {
    int orientation = 1;  // 1: no orientation written
    Bytes icc;
    Bytes exif;          // HEIF: an Exif block beside the file's own turns
    bool lossy = false;  // WebP and JPEG XL: lossy, as cameras and phones write them
};

void appendPng(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes writePng(const Pixels& p, const Extras& extras) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng refused the fixture";
        return {};
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height),
                 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    Bytes exif = exifOrientationBlock(extras.orientation);
    if (extras.orientation != 1)
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
    if (!extras.icc.empty())
        png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, extras.icc.data(),
                     static_cast<png_uint_32>(extras.icc.size()));
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y)
        png_write_row(png, p.rgba.data() + static_cast<std::size_t>(y) * p.width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes writeTiff(const Pixels& p, const Extras& extras) {
    TempFolder dir;
    const std::string path = dir / "x.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.height));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(extras.orientation));
    if (!extras.icc.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(extras.icc.size()),
                     extras.icc.data());
    Bytes row(static_cast<std::size_t>(p.width) * 3);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x)
            std::memcpy(&row[static_cast<std::size_t>(x) * 3],
                        &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4], 3);
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
    return fileBytes(path);
}

Bytes writeWebp(const Pixels& p, const Extras& extras) {
    std::uint8_t* encoded = nullptr;
    const std::size_t size =
        extras.lossy
            ? WebPEncodeRGBA(p.rgba.data(), p.width, p.height, p.width * 4, 90, &encoded)
            : WebPEncodeLosslessRGBA(p.rgba.data(), p.width, p.height, p.width * 4, &encoded);
    WebPMux* mux = WebPMuxNew();
    const WebPData image{encoded, size};
    WebPMuxSetImage(mux, &image, 1);
    Bytes exif = exifOrientationBlock(extras.orientation);
    const WebPData exifData{exif.data(), exif.size()};
    if (extras.orientation != 1) WebPMuxSetChunk(mux, "EXIF", &exifData, 1);
    const WebPData iccData{extras.icc.data(), extras.icc.size()};
    if (!extras.icc.empty()) WebPMuxSetChunk(mux, "ICCP", &iccData, 1);
    WebPData assembled{};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPFree(encoded);
    return out;
}

heif_error appendHeif(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Lossless where the encoder can, near it where not; the orientation as irot and imir boxes.
Bytes writeHeif(heif_compression_format compression, const Pixels& p, const Extras& extras,
                const heif_color_profile_nclx* nclx = nullptr) {
    heif_context* context = heif_context_alloc();
    heif_image* image = nullptr;
    const int channels = hasAlpha(p) ? 4 : 3;
    heif_image_create(p.width, p.height, heif_colorspace_RGB,
                      channels == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                      &image);
    heif_image_add_plane(image, heif_channel_interleaved, p.width, p.height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            std::memcpy(plane + static_cast<std::size_t>(y) * stride + x * channels,
                        &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4],
                        static_cast<std::size_t>(channels));
    if (!extras.icc.empty())
        heif_image_set_raw_color_profile(image, "prof", extras.icc.data(), extras.icc.size());
    if (nclx) heif_image_set_nclx_color_profile(image, nclx);
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, compression, &encoder);
    heif_encoder_set_lossy_quality(encoder, 100);
    heif_encoder_set_lossless(encoder, 1);
    heif_encoding_options* options = heif_encoding_options_alloc();
    if (nclx) options->output_nclx_profile = const_cast<heif_color_profile_nclx*>(nclx);
    options->image_orientation = static_cast<heif_orientation>(extras.orientation);
    heif_image_handle* handle = nullptr;
    heif_error error = heif_context_encode_image(context, image, encoder, options, &handle);
    EXPECT_EQ(error.code, heif_error_Ok) << error.message;
    if (!extras.exif.empty() && handle)
        heif_context_add_exif_metadata(context, handle, extras.exif.data(),
                                       static_cast<int>(extras.exif.size()));
    Bytes out;
    heif_writer writer{1, appendHeif};
    heif_context_write(context, &writer, &out);
    if (handle) heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(context);
    return out;
}

Bytes writeJxl(const Pixels& p, const Extras& extras) {
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(p.width);
    info.ysize = static_cast<std::uint32_t>(p.height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // An opaque picture is written without alpha, as cameras write one.
    const bool alpha = hasAlpha(p);
    info.num_extra_channels = alpha ? 1 : 0;
    info.alpha_bits = alpha ? 8 : 0;
    info.uses_original_profile = extras.lossy ? JXL_FALSE : JXL_TRUE;
    info.orientation = static_cast<JxlOrientation>(extras.orientation);
    EXPECT_EQ(JxlEncoderSetBasicInfo(encoder, &info), JXL_ENC_SUCCESS);
    if (extras.icc.empty()) {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        JxlEncoderSetColorEncoding(encoder, &srgb);
    } else {
        // The encoder reads the profile itself and refuses a damaged one: no file then.
        if (JxlEncoderSetICCProfile(encoder, extras.icc.data(), extras.icc.size()) !=
            JXL_ENC_SUCCESS) {
            JxlEncoderDestroy(encoder);
            return {};
        }
    }
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (extras.lossy)
        JxlEncoderSetFrameDistance(settings, 0.5f);
    else
        JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Bytes pixels;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4)
        pixels.insert(pixels.end(), p.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                      p.rgba.begin() + static_cast<std::ptrdiff_t>(i + (alpha ? 4 : 3)));
    JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size());
    JxlEncoderCloseInput(encoder);
    Bytes out(4096);
    std::uint8_t* next = out.data();
    std::size_t left = out.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(encoder, &next, &left)) == JXL_ENC_NEED_MORE_OUTPUT) {
        const std::size_t used = static_cast<std::size_t>(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        left = out.size() - used;
    }
    EXPECT_EQ(status, JXL_ENC_SUCCESS);
    out.resize(static_cast<std::size_t>(next - out.data()));
    JxlEncoderDestroy(encoder);
    return out;
}

struct Writer {
    const char* name;
    std::function<Bytes(const Pixels&, const Extras&)> write;
    int tolerance;  // how far a lossy encoder may move a value
    bool available = true;
};

std::vector<Writer> writers() {
    return {
        {"png", writePng, 0},
        {"tiff", writeTiff, 0},
        {"webp", writeWebp, 0},
        {"heic",
         [](const Pixels& p, const Extras& e) { return writeHeif(heif_compression_HEVC, p, e); }, 6,
         heif_have_encoder_for_format(heif_compression_HEVC) != 0},
        {"avif",
         [](const Pixels& p, const Extras& e) { return writeHeif(heif_compression_AV1, p, e); }, 6,
         heif_have_encoder_for_format(heif_compression_AV1) != 0},
        {"jxl", writeJxl, 0},
    };
}

std::uint8_t grayAt(const Picture& p, int x, int y) {
    return (*p.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)];
}

struct Loaded {
    ResultText result;
    Picture picture;
    Levels levels;
    ImportReport report;
};

std::unique_ptr<Loaded> load(const Bytes& bytes, const std::string& name) {
    sim::SimFiles files;
    files.put(name, bytes);
    auto out = std::make_unique<Loaded>();
    out->picture.buffer = std::make_unique<PictureBuffer>();
    selectDefaultLevels(out->picture, out->levels, 4);
    out->result = importPicture(files, name, out->picture, out->levels, out->report);
    return out;
}

void expectUprightBlocks(const Loaded& got, int tolerance) {
    ASSERT_EQ(got.result, "OK");
    ASSERT_EQ(got.picture.width, 3 * kBlock);
    ASSERT_EQ(got.picture.height, 2 * kBlock);
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 3; ++bx) {
            const int g = grayAt(got.picture, bx * kBlock + kBlock / 2, by * kBlock + kBlock / 2);
            EXPECT_NEAR(g, kBlockGrays[by][bx], tolerance + 2) << "block " << bx << "," << by;
        }
}

// ---- Orientation ----------------------------------------------------------------------

TEST(EveryFormatsOrientation, EachOfTheEightComesOutUpright) {
    const Pixels upright = uprightBlocks();
    for (const Writer& w : writers()) {
        if (!w.available) {
            ADD_FAILURE() << w.name << ": libheif has no encoder for it";
            continue;
        }
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(w.name) + " orientation " + std::to_string(orientation));
            Extras extras;
            extras.orientation = orientation;
            const Bytes file = w.write(storedFor(upright, orientation), extras);
            expectUprightBlocks(*load(file, std::string("pic.") + w.name), w.tolerance);
        }
    }
}

// HEIF turns the picture by its own boxes; an Exif orientation beside them is the
// camera's note of the same turn, and turning again by it would undo the upright picture.
TEST(EveryFormatsOrientation, HeifExifIsNotAppliedOverTheFilesOwnTurn) {
    const Pixels upright = uprightBlocks();
    for (heif_compression_format format : {heif_compression_HEVC, heif_compression_AV1}) {
        SCOPED_TRACE(format);
        if (!heif_have_encoder_for_format(format)) continue;
        Extras extras;
        extras.orientation = 6;
        extras.exif = exifOrientationBlock(6);
        extras.exif.insert(extras.exif.begin(), {0, 0, 0, 0});  // the offset HEIF puts first
        expectUprightBlocks(*load(writeHeif(format, storedFor(upright, 6), extras), "x.heic"), 6);
    }
}

// ---- Colour profiles ------------------------------------------------------------------

TEST(EveryFormatsProfile, P3IsMadeSrgbAndADamagedOneIsLeftAlone) {
    const std::array<std::uint8_t, 3> p3Colour{230, 70, 40};
    const std::array<std::uint8_t, 3> inSrgb = p3InSrgb(p3Colour);
    // Else the test could not tell a conversion from none.
    ASSERT_GT(std::abs(int{inSrgb[0]} - p3Colour[0]) + std::abs(int{inSrgb[1]} - p3Colour[1]) +
                  std::abs(int{inSrgb[2]} - p3Colour[2]),
              20);
    const Pixels picture = filled(16, 16, p3Colour);
    struct Profile {
        const char* name;
        Bytes icc;
        std::array<std::uint8_t, 3> expected;
    };
    const Profile profiles[] = {{"p3", p3Profile(), inSrgb},
                                {"damaged", damagedProfile(), p3Colour}};
    for (const Writer& w : writers()) {
        if (!w.available) continue;
        for (const Profile& profile : profiles) {
            SCOPED_TRACE(std::string(w.name) + " " + profile.name);
            Extras extras;
            extras.icc = profile.icc;
            const Bytes file = w.write(picture, extras);
            if (file.empty()) continue;  // the writer refused the damaged profile
            RgbaImage out;
            int sourceWidth = 0;
            int sourceHeight = 0;
            ASSERT_EQ(decodePicture(file, DecodeLimits{}, out, sourceWidth, sourceHeight), "OK");
            ASSERT_EQ(out.width, 16);
            ASSERT_EQ(out.pixels.size(), 16u * 16 * 4);
            const std::uint8_t* middle = &out.pixels[(8 * 16 + 8) * 4];
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(middle[k], profile.expected[static_cast<std::size_t>(k)],
                            w.tolerance + 1)
                    << "channel " << k;
            EXPECT_EQ(middle[3], 255);
        }
    }
}

// Without an ICC profile a HEIF file names its colour by primaries and curve (nclx).
// Made as AVIF: libheif 1.15 writes no nclx box for HEVC (the colour goes in the stream,
// which its reader does not report).
TEST(EveryFormatsProfile, HeifNamedP3IsMadeSrgb) {
    const std::array<std::uint8_t, 3> p3Colour{230, 70, 40};
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_color_primaries(nclx, heif_color_primaries_SMPTE_EG_432_1);
    heif_nclx_color_profile_set_transfer_characteristics(
        nclx, heif_transfer_characteristic_IEC_61966_2_1);
    heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6);
    nclx->full_range_flag = 1;
    for (heif_compression_format format : {heif_compression_AV1}) {
        SCOPED_TRACE(format);
        if (!heif_have_encoder_for_format(format)) continue;
        const Bytes file = writeHeif(format, filled(16, 16, p3Colour), Extras{}, nclx);
        RgbaImage out;
        int sourceWidth = 0;
        int sourceHeight = 0;
        ASSERT_EQ(decodePicture(file, DecodeLimits{}, out, sourceWidth, sourceHeight), "OK");
        const std::array<std::uint8_t, 3> expected = p3InSrgb(p3Colour);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out.pixels[(8 * 16 + 8) * 4 + k], expected[static_cast<std::size_t>(k)], 8)
                << "channel " << k;
    }
    heif_nclx_color_profile_free(nclx);
}

// ---- The new formats on the way in -----------------------------------------------------

TEST(PhoneFormats, TransparencyIsLaidOverWhite) {
    // Transparent on the left, black on the right.
    Pixels half = filled(32, 16, {0, 0, 0});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) half.at(x, y)[3] = 0;
    for (const Writer& w : writers()) {
        const std::string name = w.name;
        if (!w.available || (name != "heic" && name != "avif" && name != "jxl")) continue;
        SCOPED_TRACE(name);
        std::unique_ptr<Loaded> got = load(w.write(half, Extras{}), "t." + name);
        ASSERT_EQ(got->result, "OK");
        EXPECT_GE(grayAt(got->picture, 4, 8), 255 - w.tolerance);
        EXPECT_LE(grayAt(got->picture, 27, 8), w.tolerance);
    }
}

TEST(PhoneFormats, ALargePhotoIsShrunkAndNoted) {
    const Pixels big = filled(1200, 900, {128, 128, 128});
    for (const Writer& w : writers()) {
        if (!w.available || std::string(w.name) == "png" || std::string(w.name) == "tiff") continue;
        SCOPED_TRACE(w.name);
        std::unique_ptr<Loaded> got = load(w.write(big, Extras{}), "big.x");
        ASSERT_EQ(got->result, "OK");
        EXPECT_EQ(got->picture.width, 171);
        EXPECT_EQ(got->picture.height, 128);
        EXPECT_EQ(scaledNote(got->report), "Scaled from 1200x900");
    }
}

TEST(PhoneFormats, DamagedFilesGiveTheirFormatsMessageAndNoPicture) {
    const Pixels picture = uprightBlocks();
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    std::vector<Case> cases;
    for (const Writer& w : writers()) {
        const std::string name = w.name;
        if (!w.available || (name != "heic" && name != "avif" && name != "jxl")) continue;
        Bytes whole = w.write(picture, Extras{});
        const std::string format = name == "heic"   ? "HEIF: "
                                   : name == "avif" ? "AVIF: "
                                                    : "JPEG XL: ";
        Bytes half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
        cases.push_back({w.name, half, format});
        Bytes scrambled = whole;
        for (std::size_t i = scrambled.size() / 3; i < scrambled.size(); i += 7)
            scrambled[i] ^= 0x5A;
        cases.push_back({w.name, scrambled, format});
    }
    // A brand and nothing after it; a codestream's signature alone.
    cases.push_back(
        {"ftyp_only",
         {0, 0, 0, 20, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'},
         "HEIF: "});
    cases.push_back({"jxl_signature_only", {0xFF, 0x0A}, "JPEG XL: "});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Loaded> got = load(k.bytes, "d.pic");
        // A scrambled file may still decode to something: then it is a whole picture.
        if (got->result == "OK") continue;
        EXPECT_EQ(got->result.substr(0, k.message.size()), k.message) << got->result;
        EXPECT_LE(got->result.size(), 48u) << got->result;
        for (std::uint8_t g : *got->picture.buffer) ASSERT_EQ(g, 255);
    }
}

// The menu draws the screen on descriptor 2, where libjxl (and the AV1 decoder under
// libheif) print their reasons for refusing a file: nothing of them may reach it.
TEST(PhoneFormats, ADamagedFileWritesNothingOnTheTerminal) {
    std::vector<Bytes> damaged;
    for (const Writer& w : writers()) {
        const std::string name = w.name;
        if (!w.available || (name != "heic" && name != "avif" && name != "jxl")) continue;
        Bytes whole = w.write(uprightBlocks(), Extras{});
        damaged.emplace_back(whole.begin(),
                             whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
        for (std::size_t i = whole.size() / 4; i < whole.size(); i += 5) whole[i] ^= 0xA5;
        damaged.push_back(whole);
    }
    ASSERT_FALSE(damaged.empty());
    TempFolder dir;
    const std::string caught = dir / "stderr";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    int refused = 0;
    for (const Bytes& bytes : damaged) refused += load(bytes, "d.pic")->result != "OK";
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_GT(refused, 0);
    const Bytes written = fileBytes(caught);
    EXPECT_EQ(std::string(written.begin(), written.end()), "");
}

TEST(PhoneFormats, NamesAsTypedFindThem) {
    struct Case {
        std::vector<std::string> files;
        std::string typed;
        std::string resolved;
    };
    const Case cases[] = {
        {{"IMG_0001.HEIC"}, "IMG_0001", "IMG_0001.HEIC"},
        {{"photo.heif"}, "photo", "photo.heif"},
        {{"photo.avif", "notes.txt"}, "photo", "photo.avif"},
        {{"photo.jxl"}, "photo", "photo.jxl"},
        {{"photo.jxl"}, "photo.JXL", "photo.jxl"},
        {{"photo.BMP", "photo.heic"}, "photo", "photo.BMP"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        sim::SimFiles files;
        for (const std::string& f : k.files) files.put(f, std::string("x"));
        EXPECT_EQ(resolvePictureName(files, k.typed), k.resolved);
    }
}

// ---- Held less, shrunk on load ------------------------------------------------------------

Pixels pixelsOf(const TestImage& image) {
    return {image.width, image.height, image.rgba};
}

// `first` as an animation's frames, twice (one frame over the whole canvas would be
// stored as a still picture), on a canvas of width x height.
Bytes animatedWebp(const Pixels& first, int width, int height) {
    std::uint8_t* encoded = nullptr;
    const std::size_t size =
        WebPEncodeRGBA(first.rgba.data(), first.width, first.height, first.width * 4, 80, &encoded);
    WebPMux* mux = WebPMuxNew();
    WebPMuxFrameInfo frame{};
    frame.bitstream = {encoded, size};
    frame.id = WEBP_CHUNK_ANMF;
    frame.duration = 100;
    frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
    frame.blend_method = WEBP_MUX_NO_BLEND;
    EXPECT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
    EXPECT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, width, height), WEBP_MUX_OK);
    const WebPMuxAnimParams params{0xFFFFFFFF, 0};
    EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    WebPData assembled{};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPFree(encoded);
    return out;
}

// The picture the decoder's whole picture makes in the fit, as the import made it before
// rows went to the fit.
std::unique_ptr<Loaded> fittedWhole(const Bytes& bytes) {
    auto got = std::make_unique<Loaded>();
    got->picture.buffer = std::make_unique<PictureBuffer>();
    got->picture.buffer->fill(255);
    RgbaImage image;
    int sourceWidth = 0;
    int sourceHeight = 0;
    got->result = decodePicture(bytes, DecodeLimits{}, image, sourceWidth, sourceHeight);
    if (got->result != "OK") return got;
    int fitWidth = 0;
    int fitHeight = 0;
    fitSize(sourceWidth, sourceHeight, kTi92Screen, fitWidth, fitHeight);
    fitIntoPicture(image, fitWidth, fitHeight, got->picture);
    got->picture.width = static_cast<std::uint8_t>(fitWidth);
    got->picture.height = static_cast<std::uint8_t>(fitHeight);
    return got;
}

// The rows each decoder hands the fit (made RGBA from held RGB, turned, through a profile)
// give the picture its whole picture gives.
TEST(PhoneFormats, RowsToTheFitGiveTheWholePicturesPicture) {
    struct Variant {
        const char* name;
        Pixels picture;
        Extras extras;
    };
    Extras lossy;
    lossy.lossy = true;
    Extras turnedSix;
    turnedSix.orientation = 6;
    Extras p3;
    p3.icc = p3Profile();
    Pixels translucent = pixelsOf(plasma(301, 203, 3));
    for (std::size_t i = 3; i < translucent.rgba.size(); i += 4)
        translucent.rgba[i] = static_cast<std::uint8_t>(i * 7 % 256);
    const Variant variants[] = {
        {"opaque", pixelsOf(plasma(333, 219, 2)), Extras{}},
        {"opaque lossy", pixelsOf(plasma(333, 219, 4)), lossy},
        {"translucent", translucent, Extras{}},
        {"turned", pixelsOf(plasma(219, 333, 5)), turnedSix},
        {"p3 profile", pixelsOf(plasma(250, 150, 6)), p3},
        {"small, unscaled", pixelsOf(plasma(200, 100, 7)), lossy},
    };
    int compared = 0;
    for (const Writer& w : writers()) {
        const std::string name = w.name;
        if (!w.available || name == "png" || name == "tiff") continue;
        for (const Variant& v : variants) {
            SCOPED_TRACE(name + " " + v.name);
            const Bytes file = w.write(v.picture, v.extras);
            std::unique_ptr<Loaded> got = load(file, "x." + name);
            std::unique_ptr<Loaded> want = fittedWhole(file);
            ASSERT_EQ(got->result, "OK");
            ASSERT_EQ(want->result, "OK");
            EXPECT_EQ(got->picture.width, want->picture.width);
            EXPECT_EQ(got->picture.height, want->picture.height);
            EXPECT_TRUE(bytesEqual({got->picture.buffer->begin(), got->picture.buffer->end()},
                                   {want->picture.buffer->begin(), want->picture.buffer->end()}));
            ++compared;
        }
    }
    EXPECT_GE(compared, 12);
}

// Six blocks of `block` pixels each, three across and two down.
Pixels bigBlocks(int block) {
    Pixels p{3 * block, 2 * block, {}};
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint8_t* q = p.at(x, y);
            q[0] = q[1] = q[2] = kBlockGrays[y / block][x / block];
            q[3] = 255;
        }
    return p;
}

// A large WebP is shrunk by libwebp by a whole factor that leaves at least twice the
// fitted size (of the upright picture) for the fit; one that needs no more keeps its pixels.
TEST(WebpShrinkOnLoad, LeavesTwiceTheFitAndTurnsUpright) {
    struct Case {
        int block;
        int orientation;
        int decodedWidth, decodedHeight;  // upright
        int fitWidth, fitHeight;
    };
    const Case cases[] = {
        {40, 1, 120, 80, 120, 80},     // within the screen: every pixel
        {159, 1, 477, 318, 192, 128},  // under twice the fit across: not shrunk
        {160, 1, 480, 320, 192, 128},  // 2x
        {301, 1, 452, 301, 192, 128},  // 2x, the last column and row cut by the factor
        {400, 1, 400, 267, 192, 128},  // 3x: 1200 / 3, 800 / 3 rounded up
        {400, 6, 400, 267, 192, 128},  // stored turned: the factor of the stored sides
        {400, 3, 400, 267, 192, 128}, {400, 8, 400, 267, 192, 128},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("block " + std::to_string(k.block) + " orientation " +
                     std::to_string(k.orientation));
        Extras extras;
        extras.lossy = true;
        extras.orientation = k.orientation;
        const Pixels upright = bigBlocks(k.block);
        const Bytes file = writeWebp(storedFor(upright, k.orientation), extras);
        RgbaImage out;
        int sourceWidth = 0;
        int sourceHeight = 0;
        ASSERT_EQ(decodePicture(file, DecodeLimits{}, out, sourceWidth, sourceHeight), "OK");
        EXPECT_EQ(sourceWidth, upright.width);
        EXPECT_EQ(sourceHeight, upright.height);
        EXPECT_EQ(out.width, k.decodedWidth);
        EXPECT_EQ(out.height, k.decodedHeight);
        std::unique_ptr<Loaded> got = load(file, "big.webp");
        ASSERT_EQ(got->result, "OK");
        ASSERT_EQ(got->picture.width, k.fitWidth);
        ASSERT_EQ(got->picture.height, k.fitHeight);
        EXPECT_EQ(got->report.scaled, k.fitWidth != upright.width);
        // Each block's middle keeps its gray, upright.
        for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 3; ++bx) {
                const int g = grayAt(got->picture, (2 * bx + 1) * k.fitWidth / 6,
                                     (2 * by + 1) * k.fitHeight / 4);
                EXPECT_NEAR(g, kBlockGrays[by][bx], 4) << "block " << bx << "," << by;
            }
    }
}

// libwebp's shrink weighs colours by their alpha: a transparent half stays white over the
// fit's white, the opaque half black, lossy or lossless.
TEST(WebpShrinkOnLoad, TransparencyIsKept) {
    Pixels half = pixelsOf(solid(1200, 600, {0, 0, 0}));
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x) half.at(x, y)[3] = 0;
    for (bool lossy : {true, false}) {
        SCOPED_TRACE(lossy ? "lossy" : "lossless");
        Extras extras;
        extras.lossy = lossy;
        const Bytes file = writeWebp(half, extras);
        RgbaImage out;
        int sourceWidth = 0;
        int sourceHeight = 0;
        ASSERT_EQ(decodePicture(file, DecodeLimits{}, out, sourceWidth, sourceHeight), "OK");
        EXPECT_LT(out.width, 1200);  // shrunk
        std::unique_ptr<Loaded> got = load(file, "half.webp");
        ASSERT_EQ(got->result, "OK");
        ASSERT_EQ(got->picture.width, 240);
        EXPECT_GE(grayAt(got->picture, 60, 60), 250);
        EXPECT_LE(grayAt(got->picture, 180, 60), 5);
    }
}

// A 10-bit HEIC of one colour, red, green and blue given as 10-bit values (aom's encoder
// stops on an assertion for 10-bit RGB, x265 takes it).
Bytes deepHeic(int width, int height, std::array<std::uint16_t, 3> colour) {
    heif_context* context = heif_context_alloc();
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE,
                      &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 10);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) {
                std::uint8_t* at = plane + static_cast<std::size_t>(y) * stride + (x * 3 + k) * 2;
                at[0] = static_cast<std::uint8_t>(colour[static_cast<std::size_t>(k)] & 0xFF);
                at[1] = static_cast<std::uint8_t>(colour[static_cast<std::size_t>(k)] >> 8);
            }
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 90);
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, nullptr, nullptr).code,
              heif_error_Ok);
    Bytes out;
    heif_writer writer{1, appendHeif};
    heif_context_write(context, &writer, &out);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(context);
    return out;
}

// A picture deeper than 8 bits comes through libheif's 8-bit conversion, whose planes would
// be 16-bit: read as bytes they would give another colour.
TEST(PhoneFormats, ADeepHeifPictureKeepsItsColour) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) GTEST_SKIP() << "no HEVC encoder";
    struct Case {
        std::array<std::uint16_t, 3> deep;
        std::array<std::uint8_t, 3> expected;
    };
    const Case cases[] = {
        {{1023, 512, 0}, {255, 128, 0}},
        {{100, 800, 400}, {25, 199, 100}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.deep[0]) + "," + std::to_string(k.deep[1]) + "," +
                     std::to_string(k.deep[2]));
        const Bytes file = deepHeic(64, 32, k.deep);
        heif_context* context = heif_context_alloc();
        heif_image_handle* handle = nullptr;
        heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr);
        heif_context_get_primary_image_handle(context, &handle);
        const int bits = handle ? heif_image_handle_get_luma_bits_per_pixel(handle) : 0;
        if (handle) heif_image_handle_release(handle);
        heif_context_free(context);
        ASSERT_EQ(bits, 10);  // else the fixture tests nothing
        RgbaImage out;
        int sourceWidth = 0;
        int sourceHeight = 0;
        ASSERT_EQ(decodePicture(file, DecodeLimits{}, out, sourceWidth, sourceHeight), "OK");
        ASSERT_EQ(out.width, 64);
        const std::uint8_t* middle = &out.pixels[(16 * 64 + 32) * 4];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(middle[c], k.expected[static_cast<std::size_t>(c)], 6) << "channel " << c;
    }
}

// Lossy opaque WebP is decoded a band at a time and goes past the whole-picture limit;
// what libwebp holds whole (lossless, alpha, animation) and JPEG XL and HEIF, decoded
// whole, keep it, and the refusal names the picture's size.
TEST(PhoneFormats, PicturesHeldWholeKeepTheWholePictureLimit) {
    DecodeLimits limits;
    limits.mostPixels = 1'000'000;
    Pixels big{1500, 700, {}};
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 1500; ++x) {
            const auto g = static_cast<std::uint8_t>(255 - y * 255 / 699);
            big.rgba.insert(big.rgba.end(), {g, g, g, 255});
        }
    Pixels seeThrough = big;
    seeThrough.rgba[3] = 0;
    Extras lossy;
    lossy.lossy = true;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    std::vector<Case> cases = {
        {"webp lossy", writeWebp(big, lossy), "OK"},
        {"webp lossy turned",
         writeWebp(turnedTimes(big, 1),
                   [] {
                       Extras e;
                       e.lossy = true;
                       e.orientation = 8;
                       return e;
                   }()),
         "OK"},
        {"webp lossless", writeWebp(big, Extras{}), "Lossless WebP of 1500x700 is over 1 MP !"},
        {"webp lossy with alpha", writeWebp(seeThrough, lossy),
         "WebP with alpha of 1500x700 is over 1 MP !"},
        {"webp animated", animatedWebp(big, 1500, 700), "Animated WebP of 1500x700 is over 1 MP !"},
        {"jxl", writeJxl(big, lossy), "Picture of 1500x700 is over 1 MP !"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sim::SimFiles files;
        files.put("a.pic", k.bytes);
        auto got = std::make_unique<Loaded>();
        got->picture.buffer = std::make_unique<PictureBuffer>();
        selectDefaultLevels(got->picture, got->levels, 4);
        EXPECT_EQ(
            importPictureWithLimits(files, "a.pic", limits, got->picture, got->levels, got->report),
            k.message);
        if (k.message != "OK") continue;
        EXPECT_EQ(got->report.sourceWidth, 1500);
        EXPECT_EQ(got->picture.width, 240);
        EXPECT_EQ(got->picture.height, 112);
        // White at the top, black at the bottom.
        EXPECT_GT(grayAt(got->picture, 120, 0), 240);
        EXPECT_LT(grayAt(got->picture, 120, 111), 15);
    }
}

// A JPEG XL codestream whose header claims width x height (each over 8192, under 262145)
// and says nothing more: the pixels it promises are not there.
Bytes jxlClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes out{0xFF, 0x0A};
    int used = 8;  // bits used of the last byte
    auto bits = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used == 8) out.push_back(0), used = 0;
            out.back() = static_cast<std::uint8_t>(out.back() | ((value >> i) & 1) << used++);
        }
    };
    bits(0, 1);  // not a multiple of 8 small
    bits(2, 2);  // the height in 18 bits, less one
    bits(height - 1, 18);
    bits(0, 3);  // the width given, not a ratio
    bits(2, 2);
    bits(width - 1, 18);
    bits(1, 1);  // all the metadata as default
    out.resize(out.size() + 16, 0);
    return out;
}

// A HEIF file with its picture's size (ispe) said to be width x height.
Bytes heifClaiming(Bytes file, std::uint32_t width, std::uint32_t height) {
    const std::string tag = "ispe";
    auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    EXPECT_NE(at, file.end());
    if (at == file.end()) return file;
    std::uint8_t* size = &*at + 8;  // past the tag, the version and the flags
    for (int i = 0; i < 4; ++i) {
        size[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        size[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return file;
}

// Small files whose headers claim 65535 x 65535 are refused from the header, before any
// pixel is made; a claim the streamed limit allows but the decode holds whole is refused
// by the whole-picture limit.
TEST(PhoneFormats, HeadersClaimingHugePicturesAreRefusedFromTheHeader) {
    const Pixels one = pixelsOf(solid(1, 1, {90, 90, 90}));
    // Of a size the HEVC encoder takes as it is, without a crop that would say the size again.
    const Pixels square = pixelsOf(solid(64, 64, {90, 90, 90}));
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    std::vector<Case> cases = {
        {"webp canvas", animatedWebp(one, 65535, 65535),
         "Picture of 65535x65535 is over 1000 MP !"},
        {"webp canvas within the streamed limit", animatedWebp(one, 30000, 30000),
         "Animated WebP of 30000x30000 is over 50 MP !"},
        {"jxl", jxlClaiming(65535, 65535), "Picture of 65535x65535 is over 50 MP !"},
        {"jxl past the side limit", jxlClaiming(65536, 9000),
         "Picture of 65536x9000 has a side over 65535 !"},
    };
    if (heif_have_encoder_for_format(heif_compression_HEVC))
        cases.push_back(
            {"heic", heifClaiming(writeHeif(heif_compression_HEVC, square, Extras{}), 65535, 65535),
             "Picture of 65535x65535 is over 50 MP !"});
    if (heif_have_encoder_for_format(heif_compression_AV1))
        cases.push_back(
            {"avif", heifClaiming(writeHeif(heif_compression_AV1, square, Extras{}), 65535, 65535),
             "Picture of 65535x65535 is over 50 MP !"});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_LT(k.bytes.size(), 4096u);
        std::unique_ptr<Loaded> got = load(k.bytes, "bomb.pic");
        EXPECT_EQ(got->result, k.message);
        EXPECT_FALSE(got->report.viaLibrary);
        for (std::uint8_t g : *got->picture.buffer) ASSERT_EQ(g, 255);
    }
}

}  // namespace
}  // namespace mv::test
