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

}  // namespace

ResultText decodeTiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out) {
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
    ResultText result = sizeRefusal(width, height, limits);
    if (result.empty()) {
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
            for (std::size_t i = 0; i < raster.size(); ++i) {
                std::uint32_t v = raster[i];
                unsigned a = TIFFGetA(v);
                unsigned rgb[3] = {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)};
                // The raster holds premultiplied colour where the file has alpha.
                for (int k = 0; k < 3; ++k) {
                    unsigned c =
                        a == 255 || a == 0 ? rgb[k] : std::min(255u, (rgb[k] * 255 + a / 2) / a);
                    out.pixels[i * 4 + k] = static_cast<std::uint8_t>(c);
                }
                out.pixels[i * 4 + 3] = static_cast<std::uint8_t>(a);
            }
            std::uint32_t profileSize = 0;
            void* profile = nullptr;
            SrgbConversion conversion;
            if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) &&
                conversion.useIcc(static_cast<const std::uint8_t*>(profile), profileSize))
                conversion.convert(out);
            orientUpright(out, orientation);
            result = "OK";
        }
    }
    TIFFClose(tiff);
    return result;
}

}  // namespace mv
