// TIFF, PNM, BMP and GIF layouts read from their files row by row: each gives the picture its
// pixels give, past the whole-picture limit, and a decoder reads no more of the file than it
// needs.
#include <tiffio.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "import/Decoded.h"
#include "import/Import.h"
#include "platform/sim/SimCore.h"
#include "tests/import_fixtures.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One import's outputs kept together, so that a test can compare the message, the fitted picture
// and the report of the same run.
struct Loaded {
    ResultText result;
    Picture picture;
    Levels levels;
    ImportReport report;
};

// Loaded from a file under limits that refuse a picture held whole past `mostWholePixels`.
std::unique_ptr<Loaded> loadedStreamed(const Bytes& bytes, const std::string& name,
                                       std::uint64_t mostWholePixels = 1000,
                                       std::uint64_t readErrorAt = 0) {
    // Each call has its own simulated files, so a read error set for one case cannot reach the
    // next.
    sim::SimFiles files;
    files.put(name, bytes);
    // An offset of 0 means that no read error is wanted.
    if (readErrorAt) files.readErrorAt[name] = readErrorAt;
    auto p = std::make_unique<Loaded>();
    p->picture.buffer = std::make_unique<PictureBuffer>();
    // The 7s stand for an older picture. A buffer the import never wrote would still hold them,
    // and match neither the fitted pixels nor the 255 expected after a failure.
    p->picture.buffer->fill(7);
    DecodeLimits limits;
    // The default of 1000 lies below the pixel count of each picture loaded with it. The smallest
    // is 37 x 29, or 1073 pixels, so a decoder that needs the picture whole would be refused.
    limits.mostPixels = mostWholePixels;
    p->result = importPictureWithLimits(files, name, limits, p->picture, p->levels, p->report);
    // Checked here, so it holds for each load through this helper, the refused and cut files
    // included: the import must close what it opened.
    EXPECT_EQ(files.openInputs, 0);
    return p;
}

// The picture the pixels themselves give once fitted.
std::unique_ptr<Picture> fittedPixels(const TestImage& image) {
    // The expected side of the comparison. No file or decoder takes part: the test's own pixels go
    // straight to fitSize and fitIntoPicture, so a difference from an import points at the
    // reading.
    auto picture = std::make_unique<Picture>();
    picture->buffer = std::make_unique<PictureBuffer>();
    RgbaImage rgba;
    rgba.width = image.width;
    rgba.height = image.height;
    rgba.pixels.assign(image.rgba.begin(), image.rgba.end());
    int fitWidth = 0;
    int fitHeight = 0;
    // The size comes first, because fitIntoPicture is told the size to fill. The same two numbers
    // then become the picture's width and height below.
    fitSize(image.width, image.height, kTi92Screen, fitWidth, fitHeight);
    fitIntoPicture(rgba, fitWidth, fitHeight, *picture);
    picture->width = static_cast<std::uint8_t>(fitWidth);
    picture->height = static_cast<std::uint8_t>(fitHeight);
    return picture;
}

// Compares an import with the fitted source pixels. The source size in the report is checked as
// well as the fitted one, since two source sizes can fit to the same small picture.
void expectPixels(const Loaded& got, const TestImage& want) {
    // Leaves this function when the import failed, since the picture then holds no pixels worth
    // comparing. The caller's loop still goes on to its next case.
    ASSERT_EQ(got.result, "OK");
    std::unique_ptr<Picture> fitted = fittedPixels(want);
    EXPECT_EQ(got.report.sourceWidth, want.width);
    EXPECT_EQ(got.report.sourceHeight, want.height);
    EXPECT_EQ(got.picture.width, fitted->width);
    EXPECT_EQ(got.picture.height, fitted->height);
    // The whole buffer is compared, not just the fitted width and height, so what lies outside the
    // fitted picture must match too.
    EXPECT_TRUE(bytesEqual({got.picture.buffer->begin(), got.picture.buffer->end()},
                           {fitted->buffer->begin(), fitted->buffer->end()}));
}

// At most 64 colours, for a colour table.
TestImage fewColours(int width, int height, unsigned seed) {
    TestImage image = plasma(width, height, seed);
    // The mask keeps the top two bits of a channel, leaving 0, 64, 128 or 192, so there are at
    // most 4 x 4 x 4 = 64 colours. A value of 200 becomes 192. Alpha, at i + 3, is not touched.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        for (int k = 0; k < 3; ++k)
            image.rgba[i + k] = static_cast<std::uint8_t>(image.rgba[i + k] & 0xC0);
    return image;
}

// ---- TIFF ---------------------------------------------------------------------------

struct TiffLayout {
    int compression = COMPRESSION_NONE;
    bool tiled = false;     // tiles of 16 x 16, else strips of rowsPerStrip
    bool separate = false;  // one plane a channel
    bool gray = false;
    bool alpha = false;
    bool palette = false;
    int bits = 8;  // 8 or 16 (each value times 257)
    // Has no effect on a tiled file. A value equal to the picture's height puts the whole picture,
    // or each whole plane, in one strip.
    std::uint32_t rowsPerStrip = 8;
};

// The picture through libtiff in the layout; gray and palette pictures must be so already.
Bytes tiffOf(const TestImage& image, const TiffLayout& l) {
    // libtiff writes to a real path here, so the folder has to live until fileBytes has read the
    // file back at the end.
    TempFolder dir;
    const std::string path = dir / "x.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // Gray and palette pictures store one sample a pixel and win over alpha if both are set.
    // Otherwise it is four samples with alpha and three without.
    const int channels = l.gray || l.palette ? 1 : l.alpha ? 4 : 3;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 l.palette ? PHOTOMETRIC_PALETTE
                 : l.gray  ? PHOTOMETRIC_MINISBLACK
                           : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
    if (l.alpha) {
        // Unassociated alpha says that the colours are stored as they are, not already multiplied
        // by alpha. Without this tag the fourth sample would have no declared meaning.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<std::uint32_t> colours;  // the palette's RGB, found as the pixels come
    // The stored value of channel k at a pixel, or for a palette picture the index of its colour.
    // A colour not met before is added to the table, so the call can change `colours`.
    auto sample = [&](int x, int y, int k) -> unsigned {
        // Tiles at the right and bottom edges reach past the picture. At a width of 75 the last
        // tile covers columns 64 to 79, and columns 75 to 79 are filled with 0.
        if (x >= image.width || y >= image.height) return 0;
        const std::uint8_t* p = image.at(x, y);
        if (!l.palette) return l.gray ? p[0] : p[k];
        const std::uint32_t rgb = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        // Entries are only ever appended, so an index handed out earlier stays right. The pass
        // made before the colour map is written meets each colour, and the later calls just look
        // them up.
        for (std::size_t i = 0; i < colours.size(); ++i)
            if (colours[i] == rgb) return static_cast<unsigned>(i);
        colours.push_back(rgb);
        return static_cast<unsigned>(colours.size() - 1);
    };
    if (l.palette)  // the table first: libtiff writes it with the directory
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) sample(x, y, 0);
    if (l.palette) {
        // A colour map for 8-bit indices needs 2^8 = 256 entries a channel, however few are used.
        // The rest stay 0.
        std::vector<std::uint16_t> red(256), green(256), blue(256);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            // Colour map entries have 16 bits. Times 257 repeats the byte in both halves, so 192
            // (0xC0) becomes 49344 (0xC0C0) and 255 becomes 65535, the full range.
            red[i] = static_cast<std::uint16_t>((colours[i] >> 16) * 257);
            green[i] = static_cast<std::uint16_t>((colours[i] >> 8 & 0xFF) * 257);
            blue[i] = static_cast<std::uint16_t>((colours[i] & 0xFF) * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    const int bytesPerSample = l.bits / 8;
    // With separate planes a buffer holds one channel, so neighbouring pixels are one sample
    // apart. Otherwise the channels of a pixel lie side by side.
    const int perPixel = l.separate ? 1 : channels;
    // Writes one sample at `to`. A 16-bit value is the byte times 257, so 128 becomes 0x8080, but
    // a palette index is a number in a table and must not be scaled.
    auto fill = [&](std::uint8_t* to, int x, int y, int k) {
        const unsigned v = sample(x, y, k) * (l.bits == 16 && !l.palette ? 257 : 1);
        if (bytesPerSample == 2) {
            const std::uint16_t word = static_cast<std::uint16_t>(v);
            // Copied in the machine's own byte order, which is what libtiff expects from its
            // caller. Going through memcpy also makes no demand on the alignment of the byte
            // buffer.
            std::memcpy(to, &word, 2);
        } else {
            *to = static_cast<std::uint8_t>(v);
        }
    };
    // Interleaved channels take a single pass with plane 0. Separate ones take a pass for each
    // channel.
    const int planes = l.separate ? channels : 1;
    if (l.tiled) {
        // TIFF wants tile sides that are multiples of 16, so this is the smallest tile allowed.
        // The sizes must be set before the first tile is written.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
        // One buffer serves all tiles. The loops below write each of its samples, the padding too,
        // so nothing of the tile before is left in it.
        Bytes tile(static_cast<std::size_t>(16 * 16 * perPixel * bytesPerSample));
        for (int plane = 0; plane < planes; ++plane) {
            for (int ty = 0; ty < image.height; ty += 16) {
                for (int tx = 0; tx < image.width; tx += 16) {
                    // Samples lie row by row inside the tile. For 8-bit RGB, y = 1, x = 2, k = 1
                    // gives (16 + 2) * 3 + 1 = byte 55. With separate planes k stays 0 in the
                    // offset and the plane chooses the channel.
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 16; ++x)
                            for (int k = 0; k < perPixel; ++k)
                                fill(&tile[static_cast<std::size_t>(((y * 16 + x) * perPixel + k) *
                                                                    bytesPerSample)],
                                     tx + x, ty + y, l.separate ? plane : k);
                    // libtiff finds the tile from the pixel position of its corner, and looks at
                    // the plane only when the channels are stored separately.
                    TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx),
                                  static_cast<std::uint32_t>(ty), 0,
                                  static_cast<std::uint16_t>(plane));
                }
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
        Bytes row(static_cast<std::size_t>(image.width * perPixel * bytesPerSample));
        // The whole of one plane is written before the next, and rows go from the top down,
        // because libtiff compresses a strip in sequence and cannot go back to an earlier row of
        // it.
        for (int plane = 0; plane < planes; ++plane) {
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x)
                    for (int k = 0; k < perPixel; ++k)
                        fill(&row[static_cast<std::size_t>((x * perPixel + k) * bytesPerSample)], x,
                             y, l.separate ? plane : k);
                TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y),
                                  static_cast<std::uint16_t>(plane));
            }
        }
    }
    // Closing writes out the last strip or tile and the directory. The file is complete only after
    // this, so it must come before fileBytes.
    TIFFClose(tiff);
    return fileBytes(path);
}

// A picture whose alpha steps through every value, its colours kept where it is 0 or 255.
TestImage withSomeAlpha(TestImage image) {
    // Alpha takes two values here: 0 on the diagonals where x + y divides by 3, as at (1, 2), and
    // 255 elsewhere.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.at(x, y)[3] = (x + y) % 3 == 0 ? 0 : 255;
    // Colours under alpha 0 become 0, so that multiplying by alpha changes nothing: at 255 a
    // colour stays as it is, and at 0 it is already 0. The expected bytes are then the same for a
    // reader that multiplies and one that does not.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y)[3] == 0) std::memset(image.at(x, y), 0, 3);
    return image;
}

// Each picture is written by libtiff in its layout and read back twice: row by row from a file
// under the small limit, then whole from memory. Both must give the pixels it started from.
TEST(TiffLayoutsFromTheFile, EachGivesItsPixels) {
    struct Case {
        const char* name;
        TestImage image;
        TiffLayout layout;
    };
    // Starts from the default layout and lets the case change what it is about, so a case shows
    // just what sets it apart.
    auto layout = [](std::function<void(TiffLayout&)> change) {
        TiffLayout l;
        change(l);
        return l;
    };
    // Neither side is a multiple of 16 (75 = 4 x 16 + 11 and 41 = 2 x 16 + 9), so the tiled cases
    // have padded tiles at the right and at the bottom.
    const TestImage photo = plasma(75, 41, 3);
    const Case cases[] = {
        {"uncompressed tiles", photo, layout([](TiffLayout& l) { l.tiled = true; })},
        {"uncompressed tiles, one plane a channel", photo, layout([](TiffLayout& l) {
             l.tiled = true;
             l.separate = true;
         })},
        {"lzw tiles", photo, layout([](TiffLayout& l) {
             l.tiled = true;
             l.compression = COMPRESSION_LZW;
         })},
        {"uncompressed strips", photo, layout([](TiffLayout&) {})},
        {"deflate strips, one plane a channel", photo, layout([](TiffLayout& l) {
             l.separate = true;
             l.compression = COMPRESSION_ADOBE_DEFLATE;
         })},
        {"16-bit rgb strips", photo, layout([](TiffLayout& l) {
             l.bits = 16;
             l.compression = COMPRESSION_LZW;
         })},
        // libtiff reads 16-bit gray tiles cut by the right edge amiss, either way: whole tiles.
        {"16-bit gray tiles", grayOf(plasma(80, 41, 3)), layout([](TiffLayout& l) {
             l.bits = 16;
             l.gray = true;
             l.tiled = true;
         })},
        {"palette strips", fewColours(75, 41, 4), layout([](TiffLayout& l) {
             l.palette = true;
             l.compression = COMPRESSION_PACKBITS;
         })},
        {"palette tiles", fewColours(75, 41, 5), layout([](TiffLayout& l) {
             l.palette = true;
             l.tiled = true;
         })},
        {"rgba strips", withSomeAlpha(photo), layout([](TiffLayout& l) { l.alpha = true; })},
        // Over a million pixels a strip: read a line at a time.
        {"one lzw strip, read by lines", plasma(1100, 1000, 6), layout([](TiffLayout& l) {
             l.compression = COMPRESSION_LZW;
             l.rowsPerStrip = 1000;
         })},
        {"16-bit gray strips", grayOf(photo), layout([](TiffLayout& l) {
             l.bits = 16;
             l.gray = true;
         })},
        {"one deflate strip a plane, in bands", plasma(1001, 1001, 7), layout([](TiffLayout& l) {
             // 1001 x 1001 is 1,002,001 pixels, just past a million, and with separate planes
             // there are three such strips, one for each channel.
             l.compression = COMPRESSION_ADOBE_DEFLATE;
             l.separate = true;
             l.rowsPerStrip = 1001;
         })},
        {"one strip of rgba, read by lines", withSomeAlpha(plasma(1200, 900, 8)),
         layout([](TiffLayout& l) {
             // 1200 x 900 is 1,080,000 pixels, and with as many rows a strip as the picture has
             // they all lie in a single strip.
             l.alpha = true;
             l.rowsPerStrip = 900;
             l.compression = COMPRESSION_LZW;
         })},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes bytes = tiffOf(k.image, k.layout);
        // The default limit of 1000 pixels applies, so the picture cannot be decoded whole on this
        // path.
        expectPixels(*loadedStreamed(bytes, "a.tif"), k.image);
        // Decoded whole from memory they read the same.
        RgbaImage whole;
        int width = 0;
        int height = 0;
        // Default limits and no fit passed, so the decoder fills `whole`. A failure ends the test
        // here, since the checks below would read an empty picture.
        ASSERT_EQ(decodePicture(bytes, DecodeLimits{}, whole, width, height), "OK");
        EXPECT_EQ(whole.width, k.image.width);
        // Compares the pixels at full size. Fitting them to the small screen first could hide a
        // small difference that shows here.
        EXPECT_TRUE(bytesEqual({whole.pixels.begin(), whole.pixels.end()}, k.image.rgba));
    }
}

// ---- PNM ----------------------------------------------------------------------------

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Takes the first part by value, so it can be extended and returned while the caller's own bytes
// stay as they were.
Bytes then(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Black where `on`, else white.
TestImage twoTone(int width, int height) {
    // The pattern repeats every 7 columns, out of step with the 8 pixels of a bitmap byte, so a
    // shift by a bit or a byte shows. At (3, 0) 9 % 7 = 2 gives black, and at (2, 0) 4 gives
    // white.
    TestImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t v = (x * x + 3 * y) % 7 < 3 ? 0 : 255;
            image.set(x, y, v, v, v);
        }
    return image;
}

// Writes one of the six PNM kinds: 1 to 3 as text, 4 to 6 as bytes. Gray kinds and bitmaps take
// the red channel alone, so a colour picture given to them loses its green and blue.
Bytes pnmOf(const TestImage& image, int kind, unsigned maxval) {
    const bool bitmap = kind == 1 || kind == 4;
    const bool colour = kind == 3 || kind == 6;
    // The comment line is there so that the reader has to skip one between the kind and the size.
    std::string head = "P" + std::to_string(kind) + "\n# made here\n" +
                       std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    // Bitmaps have no line for the highest value. A reader expecting one there would take pixels
    // for it.
    if (!bitmap) head += std::to_string(maxval) + "\n";
    Bytes out = text(head);
    // Text samples are gathered apart and joined on at the end. For the byte kinds this stays
    // empty and adds nothing.
    std::string ascii;
    for (int y = 0; y < image.height; ++y) {
        // Started afresh for each row, because a P4 row begins on a new byte.
        std::uint8_t bits = 0;
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            for (int k = 0; k < (colour ? 3 : 1); ++k) {
                // In a bitmap 1 means black. Elsewhere 0 to 255 is scaled to 0 to maxval, rounding
                // down: 128 at 65535 gives 32896, and 255 at 5 gives 5.
                const unsigned v = bitmap ? (p[0] == 0 ? 1 : 0) : p[k] * maxval / 255;
                if (kind == 4) {
                    // The leftmost pixel goes into the highest bit: x = 0 is shifted by 7 and x =
                    // 7 by 0.
                    bits = static_cast<std::uint8_t>(bits | v << (7 - x % 8));
                    // A byte goes out when full or when the row ends. A row of 45 pixels gives
                    // five full bytes and a sixth holding 5 pixels, its three low bits 0.
                    if (x % 8 == 7 || x + 1 == image.width) out.push_back(bits), bits = 0;
                } else if (kind >= 5) {
                    // Samples take two bytes, high byte first, as soon as maxval does not fit in
                    // one.
                    if (maxval > 255) out.push_back(static_cast<std::uint8_t>(v >> 8));
                    out.push_back(static_cast<std::uint8_t>(v));
                } else {
                    // P1 digits are written with nothing between them, which the format allows
                    // since each is one character. Larger numbers need the space to be told apart.
                    ascii += std::to_string(v) + (kind == 1 ? "" : " ");
                }
            }
        }
        if (kind <= 3) ascii += "\n";
    }
    return then(out, text(ascii));
}

// Each channel on a level of maxval that reads back exactly.
TestImage onLevels(TestImage image, unsigned maxval) {
    // Rounds down to a level and back to 0 to 255. With maxval 5, 200 gives level 3 and then 153,
    // and pnmOf turns 153 into 3 again. The maxvals used with it, 5 and 17, divide 255, so this
    // loses nothing more.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        for (int k = 0; k < 3; ++k)
            image.rgba[i + k] =
                static_cast<std::uint8_t>(image.rgba[i + k] * maxval / 255 * 255 / maxval);
    return image;
}

// Pictures for the kinds with few levels go through onLevels or twoTone first. Otherwise the file
// would hold less than the expected picture, and a right reading would look wrong.
TEST(PnmFromTheFile, EveryKindGivesItsPixels) {
    struct Case {
        const char* name;
        int kind;
        unsigned maxval;
        TestImage image;
    };
    const TestImage photo = plasma(97, 43, 9);
    const Case cases[] = {
        {"P1 text bitmap", 1, 1, twoTone(37, 29)},
        {"P2 text gray of 5 levels", 2, 5, onLevels(grayOf(photo), 5)},
        {"P3 text colour", 3, 255, photo},
        {"P4 bitmap, odd width", 4, 1, twoTone(45, 31)},
        {"P5 8-bit", 5, 255, grayOf(photo)},
        {"P5 16-bit", 5, 65535, grayOf(photo)},
        {"P6 8-bit", 6, 255, photo},
        {"P6 16-bit", 6, 65535, photo},
        {"P6 of 17 levels", 6, 17, onLevels(photo, 17)},
        {"P6 taller than the screen", 6, 255, plasma(300, 700, 10)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        expectPixels(*loadedStreamed(pnmOf(k.image, k.kind, k.maxval), "a.pnm"), k.image);
    }
}

TEST(PnmFromTheFile, ACutFileIsRefusedAndLeavesNoPicture) {
    const TestImage photo = plasma(97, 43, 11);
    for (int kind : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(kind);
        Bytes bytes = pnmOf(kind == 1 || kind == 4 ? twoTone(97, 43) : photo, kind, 255);
        // Two thirds keep the header and many rows. The P4 file has 21 bytes of header and 43 rows
        // of 13 bytes, 580 in all. The 386 kept hold 28 whole rows, so the end comes when reading
        // is well under way.
        bytes.resize(bytes.size() * 2 / 3);
        std::unique_ptr<Loaded> got = loadedStreamed(bytes, "a.pnm");
        EXPECT_EQ(got->result, "PNM: file cut short");
        EXPECT_FALSE(got->report.viaLibrary);
        // The buffer started at 7, so 255 throughout shows that the failed import wiped it white,
        // rows already fitted included.
        for (std::uint8_t g : *got->picture.buffer) ASSERT_EQ(g, 255);
    }
}

// ---- BMP ----------------------------------------------------------------------------

// 16, 24 or 32 bits a pixel (16: 5 bits a channel, 32: alpha in the top byte through bit
// fields), bottom-up unless topDown.
Bytes trueColourBmp(const TestImage& image, int bits, bool topDown) {
    const bool fields = bits == 32;
    // The 56-byte header is the plain 40 bytes followed by four masks of 4 bytes. The pixels then
    // start at byte 70 instead of 54.
    const std::size_t header = fields ? 56 : 40;
    const std::size_t offset = 14 + header;
    // BMP rows are padded to a multiple of 4 bytes. At 301 pixels of 24 bits, (7224 + 31) / 32 * 4
    // = 904, so 903 bytes of pixels and one of padding.
    const std::size_t stride = (static_cast<std::size_t>(image.width) * bits + 31) / 32 * 4;
    // Everything starts at 0, so the row padding and the header fields not set below, such as the
    // compression of a plain file, need no writing.
    Bytes file(offset + stride * static_cast<std::size_t>(image.height), 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put32(file, 10, static_cast<std::uint32_t>(offset));
    put32(file, 14, static_cast<std::uint32_t>(header));
    put32(file, 18, static_cast<std::uint32_t>(image.width));
    // A negative height marks rows stored from the top down. As 32 bits, -77 is 0xFFFFFFB3.
    put32(file, 22, static_cast<std::uint32_t>(topDown ? -image.height : image.height));
    put16(file, 26, 1);
    put16(file, 28, static_cast<std::uint32_t>(bits));
    if (fields) {
        put32(file, 30, 3);
        // The masks for red, green, blue and alpha. Read low byte first, they agree with the blue,
        // green, red, alpha order in which the pixel bytes are stored below.
        put32(file, 54, 0x00FF0000), put32(file, 58, 0x0000FF00), put32(file, 62, 0x000000FF);
        put32(file, 66, 0xFF000000);
    }
    for (int y = 0; y < image.height; ++y) {
        // Stored bottom-up, the picture's row 0 is the last in the file and its lowest row comes
        // first.
        const std::size_t row =
            offset + stride * static_cast<std::size_t>(topDown ? y : image.height - 1 - y);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            const std::size_t at = row + static_cast<std::size_t>(x) * (bits / 8);
            if (bits == 16) {
                // Five bits a channel, red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4,
                // with the top bit left 0. Pure red is 0x7C00.
                put16(file, at,
                      static_cast<std::uint32_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3));
            } else {
                file[at] = p[2], file[at + 1] = p[1], file[at + 2] = p[0];
                if (bits == 32) file[at + 3] = p[3];
            }
        }
    }
    return file;
}

// Each channel on one of the 32 levels of 5 bits, as they read back.
TestImage fiveBits(TestImage image) {
    // Drops the low three bits and spreads the 32 levels over 0 to 255, rounded to the nearest:
    // 100 becomes level 12, then (3060 + 15) / 31 = 99. Level 31 gives 255 again.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        for (int k = 0; k < 3; ++k)
            image.rgba[i + k] =
                static_cast<std::uint8_t>(((image.rgba[i + k] >> 3) * 255 + 15) / 31);
    return image;
}

// A colour-table BMP of the picture's colours (at most 2^bits of them).
Bytes indexedBmp(const TestImage& image, int bits) {
    BmpLayout layout;
    layout.width = image.width;
    layout.height = image.height;
    layout.bitsPerPixel = bits;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            std::size_t i = 0;
            // Looks for the pixel's colour in the table built so far. When the search runs off the
            // end, i is already the index the new entry will get.
            while (i < layout.colours.size() &&
                   (layout.colours[i].red != p[0] || layout.colours[i].green != p[1] ||
                    layout.colours[i].blue != p[2]))
                ++i;
            // Colours are numbered in the order they are met, from the top left. Nothing here
            // stops the table growing past 2^bits, so the caller must pass a picture with few
            // enough colours.
            if (i == layout.colours.size()) layout.colours.push_back({p[0], p[1], p[2], 0});
            layout.indices.push_back(static_cast<int>(i));
        }
    }
    return makeBmp(layout);
}

// At most `count` colours: the plasma's red, on `count` levels of gray.
TestImage grays(int width, int height, int count, unsigned seed) {
    TestImage image = plasma(width, height, seed);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        // Picks a level from 0 to count - 1 and spreads the levels with a whole-number step. With
        // 16 levels, a red of 200 gives level 12 and 12 * 17 = 204. The count must be from 2 to
        // 256, or the step divides by zero or becomes 0.
        const auto v = static_cast<std::uint8_t>(image.rgba[i] * count / 256 * (255 / (count - 1)));
        image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = v;
    }
    return image;
}

TEST(BmpFromTheFile, EachLayoutGivesItsPixels) {
    struct Case {
        const char* name;
        TestImage image;
        Bytes bytes;
    };
    // Wider than the screen, so that the exact reader leaves them to the library's way;
    // 800 x 1000 at 24 bits is read from its end in three pieces.
    const TestImage tall = plasma(800, 1000, 12);
    // Rows of 301 pixels need padding at 24 bits (903 bytes to 904) and at 16 bits (602 to 604),
    // so a reader that forgets it drifts from row to row.
    const TestImage wide = plasma(301, 77, 13);
    const TestImage alpha = withSomeAlpha(plasma(257, 131, 14));
    std::vector<Case> cases;
    cases.push_back({"24-bit bottom-up in pieces", tall, trueColourBmp(tall, 24, false)});
    cases.push_back({"24-bit top-down", wide, trueColourBmp(wide, 24, true)});
    // The file keeps 5 bits a channel, so the expected picture is the one those bits give back,
    // not the original.
    cases.push_back({"16-bit bottom-up", fiveBits(wide), trueColourBmp(wide, 16, false)});
    cases.push_back({"32-bit bit fields with alpha", alpha, trueColourBmp(alpha, 32, false)});
    cases.push_back({"32-bit top-down", alpha, trueColourBmp(alpha, 32, true)});
    // The table pictures have padded rows too: 333 pixels at 1 bit take 42 bytes and are stored in
    // 44.
    const TestImage two = grays(333, 65, 2, 15);
    const TestImage sixteen = grays(299, 140, 16, 16);
    const TestImage many = grays(250, 129, 200, 17);
    cases.push_back({"1-bit", two, indexedBmp(two, 1)});
    cases.push_back({"4-bit", sixteen, indexedBmp(sixteen, 4)});
    cases.push_back({"8-bit", many, indexedBmp(many, 8)});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        expectPixels(*loadedStreamed(k.bytes, "a.bmp"), k.image);
    }
}

// Bottom-up, so the file's end holds the top rows: those cut off read as colour 0, and
// of the row cut across only the whole pixels keep theirs.
TEST(BmpFromTheFile, ACutBottomUpFileLosesItsTopRows) {
    const TestImage image = plasma(301, 90, 18);
    const Bytes whole = trueColourBmp(image, 24, false);
    // 904 bytes a row, one of them padding, as trueColourBmp lays them out.
    const std::size_t stride = (301 * 24 + 31) / 32 * 4;
    for (std::size_t keepRows :
         {std::size_t{0}, std::size_t{1}, std::size_t{44}, std::size_t{89}}) {
        // Extra bytes of the next row: none, a part of one pixel, and one whole pixel with two
        // bytes of the second.
        for (std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
            SCOPED_TRACE(std::to_string(keepRows) + " rows and " + std::to_string(extra));
            // The headers take 54 bytes. With no rows and nothing extra the file is its headers
            // alone, and it must still load, all black.
            Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                           54 + keepRows * stride + extra));
            TestImage want = image;
            for (int y = 0; y < image.height; ++y) {
                const std::size_t fileRow = static_cast<std::size_t>(image.height - 1 - y);
                for (int x = 0; x < image.width; ++x) {
                    // A pixel counts as held when its last byte, x * 3 + 3, is within the extra
                    // ones. With 5 extra bytes x = 0 ends at 3 and stays, while x = 1 ends at 6
                    // and is lost.
                    const bool held =
                        fileRow < keepRows ||
                        (fileRow == keepRows && static_cast<std::size_t>(x) * 3 + 3 <= extra);
                    if (!held) want.set(x, y, 0, 0, 0);
                }
            }
            expectPixels(*loadedStreamed(bytes, "a.bmp"), want);
        }
    }
}

// An 8-bit run-length BMP of 300 x 6, its codes written out: runs, a literal run of odd
// length, a move down and across, the end of a row, and the end of the picture before
// the top row. Colours: 0 black, 1 red, 2 green, 3 blue.
TEST(BmpFromTheFile, RunLengthRowsComeOutTopRowFirst) {
    const int width = 300;
    const int height = 6;
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.colours = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    // makeBmp is given a full set of indices, but the pixels it writes are cut off below. Just its
    // headers and colour table are kept.
    layout.indices.assign(static_cast<std::size_t>(width * height), 0);
    Bytes file = makeBmp(layout);
    // File header, picture header and four colour entries of 4 bytes: the codes start at byte 70.
    const std::size_t offset = 14 + 40 + 4 * 4;
    file.resize(offset);
    put32(file, 30, 1);
    // A pair is a count and a colour index, and a count of 0 leads in the special codes. The move
    // starts after the literal, at column 3 of row 1, and so lands at column 13 of row 3. Row 2 is
    // passed over.
    const Bytes codes = {
        // File row 0 (the bottom): 200 red, 100 green, end of row.
        200, 1, 100, 2, 0, 0,
        // Row 1: literal 3 blue, red, blue (padded), then move 10 across and 2 down.
        0, 3, 3, 1, 3, 0, 0, 2, 10, 2,
        // Row 3 from column 13: 5 green, end of row.
        5, 2, 0, 0,
        // Row 4: 250 blue run past... 250 then 100 more red, cut at the row's end.
        250, 3, 100, 1, 0, 0,
        // End of the picture: row 5 (the top) stays colour 0.
        0, 1};
    file.insert(file.end(), codes.begin(), codes.end());
    // The size field is set last, once the codes have been added.
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    TestImage want(width, height);
    // Paints columns from `from` up to but not including `to`, in file rows counted from the
    // bottom. Anything past the width is dropped, as the reader must do with a run that is too
    // long.
    auto paint = [&](int fileRow, int from, int to, Rgb8 c) {
        for (int x = from; x < to && x < width; ++x)
            want.set(x, height - 1 - fileRow, c.r, c.g, c.b);
    };
    // Rows 2 and 5 get no codes and keep this colour, as do the columns passed over in rows 1 and
    // 3.
    for (int r = 0; r < height; ++r) paint(r, 0, width, kBlack);
    paint(0, 0, 200, {255, 0, 0});
    paint(0, 200, 300, {0, 255, 0});
    paint(1, 0, 1, {0, 0, 255});
    paint(1, 1, 2, {255, 0, 0});
    paint(1, 2, 3, {0, 0, 255});
    paint(3, 13, 18, {0, 255, 0});
    paint(4, 0, 250, {0, 0, 255});
    paint(4, 250, 350, {255, 0, 0});
    expectPixels(*loadedStreamed(file, "a.bmp"), want);
}

// ---- Interlaced GIF and PNG ----------------------------------------------------------

TEST(InterlacedFromTheFile, ReadInBandsTheyGiveTheWholePicture) {
    // An interlaced file does not hold its rows in order. When a band cannot hold the picture, the
    // rows must be put together in several bands, and the result may not depend on the band's
    // height.
    GifOptions gif;
    gif.interlaced = true;
    PngOptions png;
    png.interlaced = true;
    png.alpha = true;
    struct Case {
        const char* name;
        const char* file;
        TestImage image;
        std::function<Bytes(const TestImage&)> write;
        std::uint64_t rowBytes;  // what a band holds of a row
        const char* failure;     // the start of the message of the file cut short
    };
    // libpng's whole-picture reader reads an interlaced 16-bit gray file darker than it is.
    PngOptions gray16 = png;
    gray16.alpha = false;
    gray16.gray = true;
    gray16.bitDepth = 16;
    const Case cases[] = {
        {"gif", "a.gif", fewColours(131, 77, 19),
         [&](const TestImage& i) { return writeGif({i}, gif); }, 131, "GIF: "},
        {"png", "a.png", plasma(131, 77, 22), [&](const TestImage& i) { return writePng(i, png); },
         131 * 4, "PNG: "},
        {"png of 16-bit gray", "a.png", grayOf(plasma(131, 77, 23)),
         [&](const TestImage& i) { return writePng(i, gray16); }, 131 * 4, "PNG: "},
    };
    for (const Case& k : cases) {
        const Bytes bytes = k.write(k.image);
        // One row a band, seven, a band that ends one row short, and the whole picture.
        for (std::uint64_t rows : {1u, 7u, 40u, 76u, 77u}) {
            SCOPED_TRACE(std::string(k.name) + ", rows a band: " + std::to_string(rows));
            sim::SimFiles files;
            files.put(k.file, bytes);
            Loaded p;
            p.picture.buffer = std::make_unique<PictureBuffer>();
            DecodeLimits limits;
            // The band limit is set as a number of whole rows. For the PNG, 7 rows of 524 bytes
            // are 3668 bytes, and 77 rows then take 11 bands.
            limits.mostBandBytes = rows * k.rowBytes;
            p.result =
                importPictureWithLimits(files, k.file, limits, p.picture, p.levels, p.report);
            expectPixels(p, k.image);
        }
        // Cut short, the picture fails in any band, and leaves none behind.
        Bytes cut = bytes;
        cut.resize(cut.size() * 3 / 4);
        // The two extremes are enough here: as many bands as there are rows, and one band for the
        // whole picture.
        for (std::uint64_t rows : {1u, 77u}) {
            SCOPED_TRACE(std::string(k.name) + " cut short, rows a band: " + std::to_string(rows));
            sim::SimFiles files;
            files.put(k.file, cut);
            Loaded p;
            p.picture.buffer = std::make_unique<PictureBuffer>();
            DecodeLimits limits;
            limits.mostBandBytes = rows * k.rowBytes;
            const ResultText result =
                importPictureWithLimits(files, k.file, limits, p.picture, p.levels, p.report);
            // Just the five characters naming the format are compared, as the rest of the message
            // is left open. The full text is printed if they differ.
            EXPECT_EQ(result.substr(0, 5), k.failure) << result;
            for (std::uint8_t g : *p.picture.buffer) ASSERT_EQ(g, 255);
        }
    }
}

// ---- Every streamed format ----------------------------------------------------------

// Past what the picture needs the file cannot be read: a decoder reading the file as it
// goes never gets there, where one reading the whole file first would fail.
TEST(RowsFromTheFile, NoMoreOfTheFileIsReadThanThePictureNeeds) {
    const TestImage photo = plasma(300, 200, 20);
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
    };
    PngOptions png;
    const Case cases[] = {
        {"png", "a.png", writePng(photo, png)},
        {"gif", "a.gif", writeGif({fewColours(300, 200, 21)})},
        {"tiff", "a.tif", writeTiff(photo)},
        {"ppm", "a.ppm", pnmOf(photo, 6, 255)},
        {"bmp", "a.bmp", trueColourBmp(photo, 24, false)},
        {"bmp top-down", "a.bmp", trueColourBmp(photo, 24, true)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes bytes = k.bytes;
        const std::uint64_t end = bytes.size();
        // 256 KiB of filler after the picture's own end, which no decoder needs in order to
        // finish.
        bytes.resize(bytes.size() + 256 * 1024, 0x5A);
        // Reads fail from 12,288 bytes past the picture's end, which leaves room for reading ahead
        // in blocks. The pixel limit is high on purpose: 300 x 200 would be allowed whole, so it
        // is the read error that catches a reader taking in the entire file.
        std::unique_ptr<Loaded> got = loadedStreamed(bytes, k.file, 50'000'000, end + 3 * 4096);
        EXPECT_EQ(got->result, "OK");
        EXPECT_EQ(got->report.sourceWidth, 300);
    }
}

}  // namespace
}  // namespace mv::test
