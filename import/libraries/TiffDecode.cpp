#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "import/Decoded.h"
#include "import/libraries/common/ColourProfile.h"
#include "import/libraries/common/ExifOrientation.h"

namespace mv {
namespace {

// The input libtiff reads, with the position it moves about.
struct TiffInput {
    PictureInput input;
    toff_t position = 0;
};

tsize_t readInput(thandle_t handle, tdata_t buffer, tsize_t n) {
    auto* in = static_cast<TiffInput*>(handle);
    if (n <= 0) return 0;
    const std::size_t got = in->input.read(in->input.context, static_cast<std::uint8_t*>(buffer),
                                           static_cast<std::size_t>(n));
    in->position += got;
    return static_cast<tsize_t>(got);
}
tsize_t writeNothing(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t seekInput(thandle_t handle, toff_t offset, int whence) {
    auto* in = static_cast<TiffInput*>(handle);
    const toff_t base = whence == SEEK_CUR ? in->position : whence == SEEK_END ? in->input.size : 0;
    const toff_t to = base + offset;
    if (to == in->position) return to;
    if (!in->input.seek(in->input.context, to)) return static_cast<toff_t>(-1);
    in->position = to;
    return to;
}
int closeNothing(thandle_t) {
    return 0;
}
toff_t sizeOf(thandle_t handle) {
    return static_cast<TiffInput*>(handle)->input.size;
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

// Raster pixels held at once when streaming by strips or tiles: strips of more are read a
// line at a time where libtiff can, and those over the most otherwise decoded whole.
constexpr std::uint64_t kLinesOverPixels = 1'000'000;
constexpr std::uint64_t kMostStripPixels = 4'000'000;

// One raster row to straight RGBA in the profile's colours, then to the sink.
void giveRow(const std::uint32_t* raster, std::uint32_t width, std::uint8_t* rgba,
             const SrgbConversion& conversion, RowSink& sink) {
    unpremultiply(raster, width, rgba);
    conversion.convert(rgba, width);
    sink.row(rgba);
}

// The picture upright a band of `rows` (a strip's or a row of tiles') at a time into the
// sink; the raster holds one band, as stored. A mirrored picture has each row reversed; a
// flipped one is read from its last band up, each band's rows in reverse.
ResultText streamBands(TIFFRGBAImage& image, std::uint32_t width, std::uint32_t height,
                       std::uint32_t rows, bool mirrored, bool flipped,
                       const SrgbConversion& conversion, RowSink& sink) {
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * rows);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    const std::uint32_t bands = (height + rows - 1) / rows;
    for (std::uint32_t i = 0; i < bands; ++i) {
        const std::uint32_t top = (flipped ? bands - 1 - i : i) * rows;
        const std::uint32_t band = std::min(rows, height - top);
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), width, band)) return "TIFF: cannot be read";
        for (std::uint32_t r = 0; r < band; ++r) {
            std::uint32_t* line =
                &raster[static_cast<std::size_t>(flipped ? band - 1 - r : r) * width];
            if (mirrored) std::reverse(line, line + width);
            giveRow(line, width, rgba.data(), conversion, sink);
        }
    }
    return "OK";
}

// Whether libtiff's line reader gives what its raster reader would, so that tall strips
// can be read a line at a time through the raster reader's own conversion: not for JPEG
// (its colour mode is the raster reader's), subsampled YCbCr (lines come in blocks), nor one
// plane a channel (each line of each plane would decode its strip again from the start).
bool readsByLines(TIFF* tiff, const TIFFRGBAImage& image) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG) return false;
    if (image.photometric == PHOTOMETRIC_YCBCR) {
        std::uint16_t across = 2;
        std::uint16_t down = 2;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
        if (across != 1 || down != 1) return false;
    }
    return image.isContig && image.put.contig != nullptr;
}

// The picture upright a line at a time, each put through the raster reader's conversion
// (and reversed when mirrored).
ResultText streamLines(TIFF* tiff, TIFFRGBAImage& image, std::uint32_t width, std::uint32_t height,
                       bool mirrored, const SrgbConversion& conversion, RowSink& sink) {
    const tmsize_t lineBytes = TIFFScanlineSize(tiff);
    if (lineBytes <= 0) return "TIFF: cannot be read";
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
    std::vector<std::uint32_t> raster(width);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return "TIFF: cannot be read";
        image.put.contig(&image, raster.data(), 0, 0, width, 1, 0, 0, line.data());
        if (mirrored) std::reverse(raster.begin(), raster.end());
        giveRow(raster.data(), width, rgba.data(), conversion, sink);
    }
    return "OK";
}

// libtiff checks an uncompressed tile's byte count against the size of its read buffer,
// which it rounds up to a whole KiB when it makes the buffer itself: so every tile whose
// size is not a whole KiB is refused. A buffer of exactly one tile, given it, passes.
struct TileBuffer {
    std::vector<std::uint8_t> bytes;

    void give(TIFF* tiff) {
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        if (!TIFFIsTiled(tiff) || compression != COMPRESSION_NONE) return;
        const tmsize_t size = TIFFTileSize(tiff);
        if (size <= 0) return;
        bytes.resize(static_cast<std::size_t>(size));
        TIFFReadBufferSetup(tiff, bytes.data(), size);
    }
};

// The file's profile, to bring its colours to sRGB; false when it has none that works.
bool useProfile(TIFF* tiff, SrgbConversion& conversion) {
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    return TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) &&
           conversion.useIcc(static_cast<const std::uint8_t*>(profile), profileSize);
}

void silenceLibrary() {
    // The library's messages would land on the terminal.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

// The picture from the input: into the sink when there is one and the file can be read in
// bands or lines, else whole into `out` (kDecodeWhole when `out` is null).
ResultText decodeTiffFrom(TiffInput& input, const DecodeLimits& limits, RgbaImage* out,
                          int& sourceWidth, int& sourceHeight, RowSink* sink) {
    silenceLibrary();
    TIFF* tiff = TIFFClientOpen("picture", "rm", &input, readInput, writeNothing, seekInput,
                                closeNothing, sizeOf, mapNothing, unmapNothing);
    if (!tiff) return "TIFF: not a valid file";
    TileBuffer tileBuffer;
    tileBuffer.give(tiff);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::uint16_t fileOrientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &fileOrientation);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    std::uint32_t bandRows = height;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &bandRows);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &bandRows);
    }
    bandRows = std::max<std::uint32_t>(1, std::min(bandRows, height));
    // A mirror and a flip are upright row by row; a quarter turn (or an orientation not
    // known) only once whole.
    const bool mirrored =
        fileOrientation == ORIENTATION_TOPRIGHT || fileOrientation == ORIENTATION_BOTRIGHT;
    const bool flipped =
        fileOrientation == ORIENTATION_BOTRIGHT || fileOrientation == ORIENTATION_BOTLEFT;
    const bool turned = fileOrientation != ORIENTATION_TOPLEFT && !mirrored && !flipped;
    const std::uint64_t bandPixels = std::uint64_t{bandRows} * width;
    const bool tall = bandPixels > kMostStripPixels;
    bool byLines = !tiled && !flipped && bandPixels > kLinesOverPixels;
    // Turns are decoded whole, within the whole-picture limit, and tall tiles, tall flipped
    // strips, and tall strips libtiff cannot read by lines.
    bool streamed = sink && !turned && !((tiled || flipped) && tall);
    const char* whole = turned ? "Turned TIFF" : tiled ? "Tiled TIFF" : "TIFF of tall strips";
    ResultText result;
    char reason[1024] = "";
    TIFFRGBAImage image{};
    bool begun = false;
    if (streamed && sizeRefusal(width, height, streamedLimits(limits)).empty()) {
        begun = TIFFRGBAImageOK(tiff, reason) && TIFFRGBAImageBegin(&image, tiff, 0, reason);
        if (!begun)
            result = "TIFF: cannot be read";
        else if (byLines && !readsByLines(tiff, image))
            byLines = false, streamed = !tall;
    }
    if (result.empty())
        result = sink && !streamed
                     ? wholeSizeRefusal(width, height, limits, whole)
                     : sizeRefusal(width, height, streamed ? streamedLimits(limits) : limits);
    if (result.empty() && streamed) {
        image.req_orientation = fileOrientation;  // as stored: no flip of libtiff's
        SrgbConversion conversion;
        useProfile(tiff, conversion);
        sourceWidth = static_cast<int>(width);
        sourceHeight = static_cast<int>(height);
        sink->begin(sourceWidth, sourceHeight, sourceWidth, sourceHeight);
        result = byLines ? streamLines(tiff, image, width, height, mirrored, conversion, *sink)
                         : streamBands(image, width, height, bandRows, mirrored, flipped,
                                       conversion, *sink);
    } else if (result.empty() && !out) {
        result = kDecodeWhole;
    } else if (result.empty()) {
        std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
        // The raster is asked for as stored: libtiff flips for the first four orientations
        // but takes the turned ones for unturned; all eight are turned below.
        std::uint16_t orientation = fileOrientation;
        if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
            orientation = ORIENTATION_TOPLEFT;
        if (!TIFFRGBAImageOK(tiff, reason) ||
            !TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), orientation, 0)) {
            result = "TIFF: cannot be read";
        } else {
            out->width = static_cast<int>(width);
            out->height = static_cast<int>(height);
            out->pixels.resize(raster.size() * 4);
            unpremultiply(raster.data(), raster.size(), out->pixels.data());
            SrgbConversion conversion;
            if (useProfile(tiff, conversion)) conversion.convert(*out);
            orientUpright(*out, orientation);
            sourceWidth = out->width;
            sourceHeight = out->height;
            result = "OK";
        }
    }
    if (begun) TIFFRGBAImageEnd(&image);
    TIFFClose(tiff);
    return result;
}

}  // namespace

ResultText decodeTiffRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                          int& sourceHeight, RowSink& sink) {
    // libtiff reads the directory at the file's end first: a stream is read whole.
    if (!input.canSeek()) return kDecodeWhole;
    TiffInput in{input};
    return decodeTiffFrom(in, limits, nullptr, sourceWidth, sourceHeight, &sink);
}

ResultText decodeTiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink) {
    MemoryInput memory{bytes};
    TiffInput in{memory.input()};
    return decodeTiffFrom(in, limits, &out, sourceWidth, sourceHeight, sink);
}

}  // namespace mv
