// PNG, GIF and TIFF files the fit takes row by row as they decode give the picture,
// the message and the levels the whole-picture way gives, on every kind of file, and
// pictures far past the whole-picture limit load without being held whole.
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "import/Decoded.h"
#include "import/Import.h"
#include "platform/sim/SimCore.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What one way of loading leaves behind. The tests fill one through the import and another through
// the whole-picture way, then compare them field by field.
struct Picked {
    ResultText result;
    Picture picture;
    Levels levels;
    ImportReport report;
};

// The state before an import: 7s in the buffer and a size of 33 x 44, as if another picture were
// loaded. Both ways start from it, so whatever a failed load leaves alone compares equal.
std::unique_ptr<Picked> blankPicked() {
    auto p = std::make_unique<Picked>();
    p->picture.buffer = std::make_unique<PictureBuffer>();
    p->picture.buffer->fill(7);
    p->picture.width = 33;
    p->picture.height = 44;
    selectDefaultLevels(p->picture, p->levels, 4);
    return p;
}

// The way under test: the whole import from a simulated file, with its default limits.
std::unique_ptr<Picked> imported(const Bytes& bytes, const std::string& name) {
    sim::SimFiles files;
    files.put(name, bytes);
    std::unique_ptr<Picked> p = blankPicked();
    p->result = importPicture(files, name, p->picture, p->levels, p->report);
    return p;
}

// Decoded into RGBA first, then fitted.
std::unique_ptr<Picked> wholeWay(const Bytes& bytes) {
    // The reference way. The decoder gets no fit and has to fill an RGBA picture, which is fitted
    // afterwards in one go.
    std::unique_ptr<Picked> p = blankPicked();
    RgbaImage image;
    int sourceWidth = 0;
    int sourceHeight = 0;
    p->result = decodePicture(bytes, DecodeLimits{}, image, sourceWidth, sourceHeight);
    // After a failure the reference has a white buffer and still the size 33 x 44. The test
    // compares both, so a failed import must also whiten the buffer and leave the old size.
    if (p->result != "OK") {
        p->picture.buffer->fill(255);
        return p;
    }
    int fitWidth = 0;
    int fitHeight = 0;
    fitSize(sourceWidth, sourceHeight, kTi92Screen, fitWidth, fitHeight);
    fitIntoPicture(image, fitWidth, fitHeight, p->picture);
    p->picture.width = static_cast<std::uint8_t>(fitWidth);
    p->picture.height = static_cast<std::uint8_t>(fitHeight);
    return p;
}

// Tells whether the decoder hands its rows to a fit when offered one. The decoding result is
// ignored on purpose: a file cut short still counts if its rows had begun to arrive.
bool streams(const Bytes& bytes) {
    Picture scratch;
    scratch.buffer = std::make_unique<PictureBuffer>();
    // The fit works on `scratch`, which therefore needs a buffer of its own and must be declared
    // before the fit.
    PictureFit fit(scratch, kTi92Screen);
    RgbaImage image;
    int sourceWidth = 0;
    int sourceHeight = 0;
    decodePicture(bytes, DecodeLimits{}, image, sourceWidth, sourceHeight, &fit);
    return fit.begun();
}

// Alpha that runs through `steps` values (256: every one) across the picture.
TestImage withAlpha(TestImage image, int steps = 256) {
    // The remainder is spread over 0 to 255: three steps give 0, 127 and 255, while 256 steps give
    // the remainder itself. At least 2 steps are needed, or the division is by zero.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3] =
                static_cast<std::uint8_t>((x * 7 + y * 3) % steps * 255 / (steps - 1));
    return image;
}

// At most 255 colours, for a colour table.
TestImage fewColours(int width, int height) {
    // Two bits a channel are kept, so there are at most 64 colours. Even with the three alpha
    // values of the tRNS case there are at most 192 pairs of colour and alpha, within a table of
    // 256.
    TestImage image = plasma(width, height, 11);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        for (int k = 0; k < 3; ++k)
            image.rgba[i + k] = static_cast<std::uint8_t>(image.rgba[i + k] & 0xC0);
    return image;
}

// Names the options by position: gray, alpha, palette, interlaced, then bits a channel. The cases
// below rely on that order.
PngOptions png(bool gray, bool alpha, bool palette, bool interlaced, int depth) {
    PngOptions o;
    o.gray = gray;
    o.alpha = alpha;
    o.palette = palette;
    o.interlaced = interlaced;
    o.bitDepth = depth;
    return o;
}

// The compression is the TIFF number itself; the cases pass 1 for uncompressed and 8 for deflate.
// Rows a strip equal to the height make a single strip.
TiffOptions tiff(int compression, bool alpha, bool gray, int rowsPerStrip) {
    TiffOptions o;
    o.compression = compression;
    o.alpha = alpha;
    o.gray = gray;
    o.rowsPerStrip = rowsPerStrip;
    return o;
}

// A screen of width x height and one frame of one pixel (colour 0: red) at left, top.
Bytes onePixelGif(int width, int height, int left, int top) {
    // GIF stores 16-bit numbers low byte first, so 300 is written as 44, 1. Sizes up to 65535 fit.
    auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
    return {
        'G', 'I', 'F', '8', '9', 'a',  lo(width), hi(width), lo(height), hi(height), 0x80,    0, 0,
        255, 0,   0,   0,   0,   255,  0x2C,      lo(left),  hi(left),   lo(top),    hi(top), 1, 0,
        1,   0,   0,   2,   2,   0x44, 0x01,      0,         0x3B};
}

Bytes cut(Bytes bytes, double keep) {
    // Keeps the first part of the file, rounded down to whole bytes, so the headers survive and
    // the picture's end is missing.
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
    return bytes;
}

// What the plain writers leave out: an Exif orientation (1: none written) and a profile.
struct Extras {
    int orientation = 1;
    // When empty, no profile is written.
    Bytes icc;
    bool tiled = false;  // TIFF: in tiles of 16 x 16 rather than strips of 8 rows
};

// libpng hands over the file in pieces, one call after another. The pointer is the `out` that
// pngWith registered with png_set_write_fn, so the pieces add up there in order.
void appendPng(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// 8-bit RGBA with the extras.
Bytes pngWith(const TestImage& image, const Extras& extras) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this has to be set up before the calls that
    // may fail. The test is marked failed and the caller gets an empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng refused the fixture";
        return {};
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    Bytes exif = exifOrientationBlock(extras.orientation);
    // Orientation 1 writes no Exif block at all, so the case for orientation 1 loads a PNG without
    // one.
    if (extras.orientation != 1)
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
    if (!extras.icc.empty())
        png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, extras.icc.data(),
                     static_cast<png_uint_32>(extras.icc.size()));
    // Writes out what was set above. The orientation and the profile must therefore be set before
    // this call, as they belong ahead of the pixels.
    png_write_info(png, info);
    // Rows go out from the top, each 4 bytes a pixel, straight from the test picture.
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// 8-bit RGB with the extras.
Bytes tiffWith(const TestImage& image, const Extras& extras) {
    TempFolder dir;
    const std::string path = dir / "x.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The tag is written for 1 as well, unlike in pngWith. It only says how to turn the picture:
    // the rows are stored as given, and the reader has to do the turning.
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(extras.orientation));
    if (!extras.icc.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(extras.icc.size()),
                     extras.icc.data());
    // Three channels of a pixel, or zeros outside the picture, which pads the tiles at the right
    // and bottom edges.
    auto rgb = [&](int x, int y, std::uint8_t* to) {
        const bool inside = x < image.width && y < image.height;
        for (int k = 0; k < 3; ++k)
            to[k] =
                inside ? image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + k] : 0;
    };
    if (extras.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
        // 768 bytes, reused for each tile. The loops overwrite all of it, so an edge tile holds
        // zeros past the picture and nothing from the tile before.
        Bytes tile(16 * 16 * 3);
        for (int ty = 0; ty < image.height; ty += 16) {
            for (int tx = 0; tx < image.width; tx += 16) {
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        rgb(tx + x, ty + y, &tile[static_cast<std::size_t>(y * 16 + x) * 3]);
                TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx),
                              static_cast<std::uint32_t>(ty), 0, 0);
            }
        }
    } else {
        // A height of 101 rows gives twelve strips of 8 and a last one of 5.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8u);
        Bytes row(static_cast<std::size_t>(image.width) * 3);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) rgb(x, y, &row[static_cast<std::size_t>(x) * 3]);
            TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
        }
    }
    // The directory is written on closing, so the file can be read back only after this.
    TIFFClose(tiff);
    return fileBytes(path);
}

Extras turned(int orientation) {
    Extras e;
    e.orientation = orientation;
    return e;
}
// The orientation stays 1, so the profile is the one thing that sets these files apart.
Extras profiled() {
    Extras e;
    e.icc = gammaProfile(1.8);
    return e;
}

// One file and what is expected of it. The bytes come from a function, so a fixture is built when
// its case runs and dropped after it, instead of all being held at once.
struct StreamCase {
    const char* name;
    const char* file;
    std::function<Bytes()> bytes;
    // Whether the decoder should pass rows straight to the fit. It is false for the turned
    // pictures that have to be decoded whole first.
    bool rowsToTheFit;
    // False for the files cut short: they begin to stream, fail, and must fail with the same
    // message both ways.
    bool loads = true;
};

// Loads each file through the import and through the whole-picture way, and wants the same
// message, size and buffer from both. Among the TIFF files, orientations 2, 3 and 4 stream because
// a row stays a row, while 5, 6 and 8 swap rows and columns.
TEST(RowsToTheFit, GiveTheWholePicturesBytesInEveryFormat) {
    const StreamCase cases[] = {
        {"png rgb odd 333x219", "a.png", [] { return writePng(plasma(333, 219, 2)); }, true},
        {"png rgba", "a.png",
         [] { return writePng(withAlpha(plasma(301, 203, 3)), png(false, true, false, false, 8)); },
         true},
        {"png gray", "a.png",
         [] { return writePng(grayOf(plasma(257, 129, 4)), png(true, false, false, false, 8)); },
         true},
        {"png gray alpha", "a.png",
         [] {
             return writePng(withAlpha(grayOf(plasma(250, 130, 5))),
                             png(true, true, false, false, 8));
         },
         true},
        {"png palette", "a.png",
         [] { return writePng(fewColours(241, 127), png(false, false, true, false, 8)); }, true},
        {"png palette with tRNS", "a.png",
         [] {
             return writePng(withAlpha(fewColours(99, 51), 3), png(false, false, true, false, 8));
         },
         true},
        {"png 16-bit rgb", "a.png",
         [] { return writePng(plasma(311, 177, 6), png(false, false, false, false, 16)); }, true},
        {"png 16-bit rgba", "a.png",
         [] {
             return writePng(withAlpha(plasma(311, 177, 7)), png(false, true, false, false, 16));
         },
         true},
        {"png 16-bit gray", "a.png",
         [] { return writePng(grayOf(plasma(200, 90, 8)), png(true, false, false, false, 16)); },
         true},
        {"png one row", "a.png", [] { return writePng(plasma(900, 1, 9)); }, true},
        {"png interlaced", "a.png",
         [] { return writePng(plasma(333, 219, 10), png(false, false, false, true, 8)); }, true},
        {"png cut short after rows were fitted", "a.png",
         [] { return cut(writePng(plasma(640, 480, 12)), 0.6); }, true, false},
        {"png with an ICC profile", "a.png",
         [] { return pngWith(withAlpha(plasma(203, 101, 18)), profiled()); }, true},
        {"png orientation 1 said", "a.png", [] { return pngWith(plasma(203, 101, 19), turned(1)); },
         true},
        {"png orientation 6, decoded whole", "a.png",
         [] { return pngWith(plasma(203, 101, 20), turned(6)); }, false},
        {"png orientation 3, decoded whole", "a.png",
         [] { return pngWith(plasma(203, 101, 21), turned(3)); }, false},
        {"tiff with an ICC profile", "a.tif",
         [] { return tiffWith(plasma(203, 101, 22), profiled()); }, true},
        {"tiff orientation 1", "a.tif", [] { return tiffWith(plasma(203, 101, 23), turned(1)); },
         true},
        {"tiff orientation 8, decoded whole", "a.tif",
         [] { return tiffWith(plasma(203, 101, 24), turned(8)); }, false},
        {"tiff orientation 4, flipped", "a.tif",
         [] { return tiffWith(plasma(203, 101, 25), turned(4)); }, true},
        {"tiff orientation 2, mirrored", "a.tif",
         [] { return tiffWith(plasma(203, 101, 28), turned(2)); }, true},
        {"tiff orientation 3, mirrored and flipped", "a.tif",
         [] { return tiffWith(plasma(203, 101, 29), turned(3)); }, true},
        {"tiff orientation 3 in tiles", "a.tif",
         [] {
             // Orientation 3 reverses both directions. The last tile column covers 192 to 207 of a
             // picture 203 wide, so its five columns of padding must not turn up at the left once
             // mirrored.
             Extras e = turned(3);
             e.tiled = true;
             return tiffWith(plasma(203, 101, 30), e);
         },
         true},
        {"tiff orientation 5, decoded whole", "a.tif",
         [] { return tiffWith(plasma(203, 101, 31), turned(5)); }, false},
        {"tiff in tiles", "a.tif",
         [] {
             Extras e;
             e.tiled = true;
             return tiffWith(plasma(203, 101, 26), e);
         },
         true},
        {"gif", "a.gif", [] { return writeGif({fewColours(333, 219)}); }, true},
        {"gif with transparency", "a.gif",
         [] { return writeGif({withAlpha(fewColours(120, 80))}); }, true},
        {"gif interlaced", "a.gif",
         [] {
             GifOptions o;
             o.interlaced = true;
             return writeGif({fewColours(131, 77)}, o);
         },
         true},
        {"gif pixel inside its screen", "a.gif", [] { return onePixelGif(31, 17, 13, 9); }, true},
        {"gif pixel off its screen", "a.gif", [] { return onePixelGif(31, 17, 40, 3); }, true},
        {"gif cut short after rows were fitted", "a.gif",
         [] { return cut(writeGif({fewColours(300, 200)}), 0.6); }, true, false},
        {"tiff lzw odd", "a.tif", [] { return writeTiff(plasma(333, 219, 14)); }, true},
        {"tiff uncompressed strips of 5", "a.tif",
         [] { return writeTiff(plasma(101, 53, 15), tiff(1, false, false, 5)); }, true},
        {"tiff deflate alpha", "a.tif",
         [] { return writeTiff(withAlpha(plasma(190, 110, 16)), tiff(8, true, false, 8)); }, true},
        {"tiff gray one strip", "a.tif",
         [] { return writeTiff(grayOf(plasma(180, 97, 17)), tiff(5, false, true, 97)); }, true},
    };
    for (const StreamCase& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes bytes = k.bytes();
        // Checked apart from the pixels: a decoder that quietly went back to whole pictures would
        // still give the right bytes below.
        EXPECT_EQ(streams(bytes), k.rowsToTheFit);
        std::unique_ptr<Picked> got = imported(bytes, k.file);
        std::unique_ptr<Picked> want = wholeWay(bytes);
        // Messages are compared as they stand, so a file cut short must be reported in the same
        // words whichever way it is read.
        EXPECT_EQ(got->result, want->result);
        EXPECT_EQ(got->result == "OK", k.loads) << got->result;
        // After a failure both sides should still have the 33 x 44 from blankPicked.
        EXPECT_EQ(got->picture.width, want->picture.width);
        EXPECT_EQ(got->picture.height, want->picture.height);
        EXPECT_TRUE(bytesEqual({got->picture.buffer->begin(), got->picture.buffer->end()},
                               {want->picture.buffer->begin(), want->picture.buffer->end()}));
    }
}

// The bytes, then `count` zeros.
Bytes padded(const Bytes& bytes, std::size_t count) {
    // The zeros make a file long enough that reading on past its head can be noticed.
    Bytes out(bytes.size() + count, 0);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// A header claiming w x h (its checksum made right), then `padding` bytes.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height, bool interlaced, std::size_t padding) {
    // Starts from a real 4 x 4 PNG and changes its header alone. The pixel data stays that of the
    // small picture, so a huge size is claimed without a huge file.
    Bytes b = writePng(plasma(4, 4, 1));
    for (int k = 0; k < 4; ++k) {
        // Width is at byte 16 and height at 20, both high byte first: 70000 is stored as 0, 1, 17,
        // 112.
        b[16 + k] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
        b[20 + k] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
    }
    b[28] = interlaced ? 1 : 0;
    // The checksum covers the chunk's type and its 13 bytes of data, 17 bytes from byte 12 on.
    // Left as it was, it would no longer match, and the file could be refused for that instead of
    // for its size.
    const uLong crc = crc32(0, b.data() + 12, 17);
    for (int k = 0; k < 4; ++k) b[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    return padded(b, padding);
}

// Sizes that the header alone rules out: a side of 70000, 40000 x 40000 = 1600 million pixels, an
// interlaced 100 million against a limit of 50, and a GIF screen of 65535 x 65535.
TEST(RowsToTheFit, APictureItsHeaderRefusesIsNotReadOn) {
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        std::string message;
    };
    const Case cases[] = {
        {"png over the side limit", "a.png", pngClaiming(70000, 10, false, 1 << 20),
         "Picture of 70000x10 has a side over 65535 !"},
        {"png over a gigapixel", "a.png", pngClaiming(40000, 40000, false, 1 << 20),
         "Picture of 40000x40000 is over 1000 MP !"},
        {"interlaced png over the whole-picture limit", "a.png",
         pngClaiming(10000, 10000, true, 1 << 20), "Interlaced PNG over 50 megapixels !"},
        {"gif screen over a gigapixel", "a.gif", padded(onePixelGif(65535, 65535, 0, 0), 1 << 20),
         "Picture of 65535x65535 is over 1000 MP !"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sim::SimFiles files;
        files.put(k.file, k.bytes);
        // Reading past the head would fail: the refusal must come first.
        files.readErrorAt[k.file] = 2 * kHeadBytes;
        std::unique_ptr<Picked> p = blankPicked();
        EXPECT_EQ(importPicture(files, k.file, p->picture, p->levels, p->report), k.message);
        // A refusal leaves a white picture too, although no row was ever decoded: the 7s from
        // blankPicked must be gone.
        for (std::uint8_t g : *p->picture.buffer) ASSERT_EQ(g, 255);
    }
}

// A PNG is decoded as its file is read: a read that fails half-way is the file's fault,
// worded as such, after rows reached the fit, and the picture is left white.
TEST(RowsToTheFit, APngWhoseFileFailsHalfWayIsAReadFailure) {
    const Bytes bytes = writePng(plasma(640, 480, 27));
    // Early, half-way and near the end, so the read fails with few or with most of the rows
    // already delivered.
    for (double at : {0.05, 0.5, 0.95}) {
        SCOPED_TRACE(at);
        sim::SimFiles files;
        files.put("a.png", bytes);
        files.readErrorAt["a.png"] =
            static_cast<std::uint64_t>(static_cast<double>(bytes.size()) * at);
        std::unique_ptr<Picked> p = blankPicked();
        const ResultText result = importPicture(files, "a.png", p->picture, p->levels, p->report);
        // The first 16 characters are exactly the wording for a read failure. A message about a
        // damaged PNG would blame the wrong thing.
        EXPECT_EQ(result.substr(0, 16), "Can't read file:") << result;
        EXPECT_FALSE(p->report.viaLibrary);
        // The input must be closed even though decoding was broken off in the middle.
        EXPECT_EQ(files.openInputs, 0);
        for (std::uint8_t g : *p->picture.buffer) ASSERT_EQ(g, 255);
    }
}

// Past the whole-picture limit a streamed picture still loads; one decoded whole is refused,
// naming the limit.
TEST(RowsToTheFit, StreamedPicturesGoPastTheWholePictureLimit) {
    DecodeLimits limits;
    // One million pixels, which the messages give as 1 megapixels. The picture below has 1500 x
    // 700 = 1,050,000, just past it.
    limits.mostPixels = 1'000'000;
    // A gradient from top to bottom, so two pixels are enough to show that a loaded picture is
    // complete and the right way up.
    const TestImage big = verticalGradient(1500, 700, kWhite, kBlack);
    GifOptions interlacedGif;
    interlacedGif.interlaced = true;
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        std::string message;
    };
    const Case cases[] = {
        {"png", "a.png", writePng(big), "OK"},
        {"png interlaced", "a.png", writePng(big, png(false, false, false, true, 8)),
         "Interlaced PNG over 1 megapixels !"},
        {"gif", "a.gif", writeGif({big}), "OK"},
        {"gif interlaced", "a.gif", writeGif({big}, interlacedGif), "OK"},
        {"tiff", "a.tif", writeTiff(big), "OK"},
        {"tiff in one strip", "a.tif", writeTiff(big, tiff(5, false, false, 700)), "OK"},
        {"tiff in tiles", "a.tif",
         [&] {
             // The function is called on the spot, since this table holds finished bytes rather
             // than functions that make them.
             Extras e;
             e.tiled = true;
             return tiffWith(big, e);
         }(),
         "OK"},
        {"tiff turned", "a.tif", tiffWith(big, turned(6)), "Turned TIFF over 1 megapixels !"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sim::SimFiles files;
        files.put(k.file, k.bytes);
        std::unique_ptr<Picked> p = blankPicked();
        EXPECT_EQ(importPictureWithLimits(files, k.file, limits, p->picture, p->levels, p->report),
                  k.message);
        // A refused file has no size or pixels to check, so the rest is for those that load.
        if (k.message != "OK") continue;
        EXPECT_EQ(p->report.sourceWidth, 1500);
        // The width goes from 1500 to 240, and the height by the same factor from 700 to 112.
        EXPECT_EQ(p->picture.width, 240);
        EXPECT_EQ(p->picture.height, 112);
        // White at the top, black at the bottom.
        EXPECT_GT((*p->picture.buffer)[0], 240);
        // The first pixel of row 111, the last of 112. Each fitted row stands for 6.25 source
        // rows, so the ends need only be close to pure white and black.
        EXPECT_LT((*p->picture.buffer)[111 * kPictureColumns], 15);
    }
}

}  // namespace
}  // namespace mv::test
