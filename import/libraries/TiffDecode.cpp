#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "import/Decoded.h"
#include "import/libraries/common/ColourProfile.h"
#include "import/libraries/common/ExifOrientation.h"

namespace mv {
namespace {

struct MemoryTiff {
    std::span<const std::uint8_t> bytes;
    toff_t position = 0;
};

tsize_t readMemory(thandle_t handle, tdata_t buffer, tsize_t n) {
    auto* in = static_cast<MemoryTiff*>(handle);
    if (in->position >= in->bytes.size() || n <= 0) return 0;
    std::size_t take =
        std::min<std::size_t>(static_cast<std::size_t>(n), in->bytes.size() - in->position);
    std::memcpy(buffer, in->bytes.data() + in->position, take);
    in->position += take;
    return static_cast<tsize_t>(take);
}
tsize_t writeNothing(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* in = static_cast<MemoryTiff*>(handle);
    toff_t base = whence == SEEK_CUR ? in->position : whence == SEEK_END ? in->bytes.size() : 0;
    in->position = base + offset;
    return in->position;
}
int closeNothing(thandle_t) {
    return 0;
}
toff_t sizeOf(thandle_t handle) {
    return static_cast<MemoryTiff*>(handle)->bytes.size();
}
int mapNothing(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void unmapNothing(thandle_t, tdata_t, toff_t) {}

// Straight colour from the raster's premultiplied colour where the file has alpha.
void unpremultiply(const std::uint32_t* raster, std::size_t count, std::uint8_t* rgba) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = raster[i];
        unsigned a = TIFFGetA(v);
        unsigned rgb[3] = {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)};
        for (int k = 0; k < 3; ++k) {
            unsigned c = a == 255 || a == 0 ? rgb[k] : std::min(255u, (rgb[k] * 255 + a / 2) / a);
            rgba[i * 4 + k] = static_cast<std::uint8_t>(c);
        }
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
    }
}

// Raster rows held at once when streaming; a file with taller strips is decoded whole.
constexpr std::uint64_t kMostStripPixels = 4'000'000;

// An upright striped picture strip by strip into the sink; the raster holds one strip.
ResultText streamStrips(TIFF* tiff, std::uint32_t width, std::uint32_t height,
                        std::uint32_t rowsPerStrip, const SrgbConversion& conversion,
                        RowSink& sink) {
    char reason[1024] = "";
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff, 0, reason)) return "TIFF: cannot be read";
    image.req_orientation = ORIENTATION_TOPLEFT;
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * rowsPerStrip);
    std::vector<std::uint8_t> rgba(raster.size() * 4);
    sink.begin(static_cast<int>(width), static_cast<int>(height), static_cast<int>(width),
               static_cast<int>(height));
    ResultText result = "OK";
    for (std::uint32_t top = 0; top < height; top += rowsPerStrip) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - top);
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), width, rows)) {
            result = "TIFF: cannot be read";
            break;
        }
        const std::size_t count = static_cast<std::size_t>(width) * rows;
        unpremultiply(raster.data(), count, rgba.data());
        conversion.convert(rgba.data(), count);
        for (std::uint32_t r = 0; r < rows; ++r)
            sink.row(&rgba[static_cast<std::size_t>(r) * width * 4]);
    }
    TIFFRGBAImageEnd(&image);
    return result;
}

}  // namespace

ResultText decodeTiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink) {
    // The library's messages would land on the terminal.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    MemoryTiff input{bytes};
    TIFF* tiff = TIFFClientOpen("picture", "rm", &input, readMemory, writeNothing, seekMemory,
                                closeNothing, sizeOf, mapNothing, unmapNothing);
    if (!tiff) return "TIFF: not a valid file";
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::uint16_t fileOrientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &fileOrientation);
    std::uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, height));
    // Tiles, turns and tall strips are decoded whole, within the whole-picture limit.
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const bool turned = fileOrientation != ORIENTATION_TOPLEFT;
    const bool streamed =
        sink && !turned && !tiled && std::uint64_t{rowsPerStrip} * width <= kMostStripPixels;
    const char* whole = tiled ? "Tiled TIFF" : turned ? "Turned TIFF" : "TIFF of tall strips";
    ResultText result =
        sink && !streamed ? wholeSizeRefusal(width, height, limits, whole)
                          : sizeRefusal(width, height, streamed ? streamedLimits(limits) : limits);
    char check[1024] = "";
    if (result.empty() && streamed) {
        if (!TIFFRGBAImageOK(tiff, check)) {
            result = "TIFF: cannot be read";
        } else {
            std::uint32_t profileSize = 0;
            void* profile = nullptr;
            SrgbConversion conversion;
            if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile))
                conversion.useIcc(static_cast<const std::uint8_t*>(profile), profileSize);
            sourceWidth = static_cast<int>(width);
            sourceHeight = static_cast<int>(height);
            result = streamStrips(tiff, width, height, rowsPerStrip, conversion, *sink);
        }
    } else if (result.empty()) {
        std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
        char reason[1024] = "";
        // The raster is asked for as stored: libtiff flips for the first four orientations
        // but takes the turned ones for unturned; all eight are turned below.
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
        if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
            orientation = ORIENTATION_TOPLEFT;
        if (!TIFFRGBAImageOK(tiff, reason) ||
            !TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), orientation, 0)) {
            result = "TIFF: cannot be read";
        } else {
            out.width = static_cast<int>(width);
            out.height = static_cast<int>(height);
            out.pixels.resize(raster.size() * 4);
            unpremultiply(raster.data(), raster.size(), out.pixels.data());
            std::uint32_t profileSize = 0;
            void* profile = nullptr;
            SrgbConversion conversion;
            if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) &&
                conversion.useIcc(static_cast<const std::uint8_t*>(profile), profileSize))
                conversion.convert(out);
            orientUpright(out, orientation);
            sourceWidth = out.width;
            sourceHeight = out.height;
            result = "OK";
        }
    }
    TIFFClose(tiff);
    return result;
}

}  // namespace mv
