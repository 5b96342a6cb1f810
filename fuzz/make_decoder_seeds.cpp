// Writes the starting files of the decoder and BIN fuzz targets into the folder
// given (fuzz/seeds): small pictures of every kind each decoder takes, large enough
// to reach its row and block loops, and BIN files of every layout from the
// program's own writer. Run once (fuzz/make_decoder_seeds.sh); the output is committed.
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/Export.h"
#include "picture/Picture.h"
#include "platform/sim/SimFiles.h"
#include "tests/support/PictureWriter.h"

namespace {

using mv::test::TestImage;

// Set by main before anything is written; put and tiffOf build their paths on it.
std::filesystem::path root;

// The name may hold a subfolder, which is created when needed, and a file already there is
// overwritten.
void put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = root / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// At most 256 colours (3 bits of red and green, 2 of blue), as a GIF needs.
TestImage fewColours(TestImage image) {
    // The masks keep the top 3, 3 and 2 bits, giving 8 x 8 x 4 = 256 colours; 0xB7 in red becomes
    // 0xA0. Alpha is left alone, so the result of fading can be passed through here.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] &= 0xE0;
        image.rgba[i + 1] &= 0xE0;
        image.rgba[i + 2] &= 0xC0;
    }
    return image;
}

// A picture whose left part fades out, for the alpha paths.
TestImage fading(TestImage image) {
    // Alpha rises from 0 at the left edge to full just past the middle. At width 48, x = 12 gives
    // 63 * 2 = 126, x = 24 gives 254, and from x = 25 on the value is capped at 255.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.at(x, y)[3] = static_cast<std::uint8_t>(std::min(255, x * 255 / image.width * 2));
    return image;
}

// The first frame sets the canvas size, so the list must not be empty and the frames should share
// one size.
std::vector<std::uint8_t> animatedWebp(const std::vector<TestImage>& frames) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder =
        WebPAnimEncoderNew(frames.front().width, frames.front().height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (const TestImage& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Set before the import, since it decides whether the pixels are stored as ARGB or YUV,
        // and lossless coding works on ARGB.
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        WebPPictureImportRGBA(&picture, frame.rgba.data(), frame.width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // A null frame ends the animation, and its time gives the last frame its length: two frames
    // start at 0 and 100 ms and the end is at 200.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    // The bytes are copied out first because WebPDataClear frees them.
    std::vector<std::uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

void pictures() {
    using namespace mv::test;
    const TestImage photo = plasma(48, 32, 3);
    // Neither 33 nor 17 divides by 8 or 16, so decoders meet partly filled blocks and bytes at the
    // right and bottom edges.
    const TestImage odd = plasma(33, 17, 5);

    put("png/rgb.png", writePng(photo));
    PngOptions o;
    o.alpha = true;
    put("png/rgba.png", writePng(fading(photo), o));
    // Options are reset between pictures so that one picture's settings do not carry over to the
    // next.
    o = {};
    o.gray = true;
    o.bitDepth = 16;
    put("png/gray16.png", writePng(odd, o));
    o = {};
    o.palette = true;
    o.alpha = true;
    put("png/palette-trns.png", writePng(fewColours(fading(odd)), o));
    o = {};
    o.interlaced = true;
    put("png/interlaced.png", writePng(odd, o));
    // There is no reset before this one: it keeps the interlacing set for the picture above.
    o.gray = o.alpha = true;
    put("png/gray-alpha-interlaced.png", writePng(fading(odd), o));

    JpegOptions j;
    put("jpeg/420.jpg", writeJpeg(photo, j));
    j.horizontalSampling = 2, j.verticalSampling = 1;
    put("jpeg/422-odd.jpg", writeJpeg(odd, j));
    j = {};
    j.progressive = true;
    put("jpeg/progressive.jpg", writeJpeg(photo, j));
    j = {};
    j.gray = true;
    put("jpeg/gray.jpg", writeJpeg(odd, j));
    j = {};
    j.cmyk = true;
    put("jpeg/cmyk.jpg", writeJpeg(odd, j));
    j = {};
    j.horizontalSampling = j.verticalSampling = 1;
    j.iccProfile = gammaProfile(1.8);
    put("jpeg/444-icc.jpg", writeJpeg(odd, j));
    // Orientation 6 is a quarter turn, so the 33 x 17 picture is shown as 17 x 33.
    put("jpeg/exif-turned.jpg", withExifOrientation(writeJpeg(odd), 6));

    put("gif/still.gif", writeGif({fewColours(photo)}));
    GifOptions g;
    g.interlaced = true;
    put("gif/interlaced-clear.gif", writeGif({fewColours(fading(odd))}, g));
    put("gif/animated.gif",
        writeGif({solid(16, 8, kBlack), fewColours(plasma(16, 8, 2)), solid(16, 8, kWhite)}));

    put("webp/lossless.webp", writeWebp(photo));
    put("webp/lossless-alpha.webp", writeWebp(fading(odd)));
    WebpOptions w;
    w.lossless = false;
    put("webp/lossy.webp", writeWebp(photo, w));
    put("webp/lossy-alpha.webp", writeWebp(fading(odd), w));
    // Over four times the screen both ways: libwebp shrinks it on load.
    put("webp/lossy-large.webp", writeWebp(verticalGradient(1000, 600), w));
    put("webp/animated.webp", animatedWebp({plasma(16, 8, 1), plasma(16, 8, 2)}));

    put("tiff/lzw.tif", writeTiff(photo));
    TiffOptions t;
    t.compression = 8;  // deflate
    t.gray = true;
    put("tiff/deflate-gray.tif", writeTiff(odd, t));
    t = {};
    t.compression = 1;
    t.alpha = true;
    // 17 rows in strips of 5 make four strips, the last with just 2 rows.
    t.rowsPerStrip = 5;
    put("tiff/plain-alpha.tif", writeTiff(fading(odd), t));
    t = {};
    t.compression = 32773;  // PackBits
    put("tiff/packbits.tif", writeTiff(odd, t));
}

std::vector<std::uint8_t> text(const std::string& s) {
    return {s.begin(), s.end()};
}

// Through libtiff into a file, then its bytes: 8-bit gray or RGB, uncompressed tiles of
// 16 x 16, or one strip (a tall one reads a line at a time).
std::vector<std::uint8_t> tiffOf(const TestImage& image, bool gray, bool tiled, int compression) {
    // libtiff writes to a real path here, so the scratch file lies among the seeds until it is
    // removed below. The root folder must already exist.
    const std::filesystem::path path = root / "seed-scratch.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    const int channels = gray ? 1 : 3;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // Gives 0 outside the picture, which fills the unused part of edge tiles. A 37 x 21 picture
    // takes 3 x 2 tiles, and each is written with its full 16 x 16 pixels.
    auto sample = [&](int x, int y, int k) -> std::uint8_t {
        return x < image.width && y < image.height ? image.at(x, y)[k] : 0;
    };
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(16 * 16 * channels));
        for (int ty = 0; ty < image.height; ty += 16)
            for (int tx = 0; tx < image.width; tx += 16) {
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        for (int k = 0; k < channels; ++k)
                            tile[static_cast<std::size_t>((y * 16 + x) * channels + k)] =
                                sample(tx + x, ty + y, k);
                // The position is that of the tile's first pixel, not a tile number; libtiff works
                // out the tile from it.
                TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx),
                              static_cast<std::uint32_t>(ty), 0, 0);
            }
    } else {
        // As many rows to the strip as the picture has makes it a single strip. Its lines go in
        // from the top down, as a compressed strip has to be written in order.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.height));
        std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width * channels));
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x)
                for (int k = 0; k < channels; ++k)
                    row[static_cast<std::size_t>(x * channels + k)] = sample(x, y, k);
            TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
        }
    }
    // Closing writes out the remaining data and the TIFF directory, so the file must not be read
    // back before this.
    TIFFClose(tiff);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// Lowest byte first, as BMP stores its numbers: 118 becomes 76 00 00 00 in hex. It overwrites in
// place, so `b` must already reach to at + 4.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP's two headers (40 bytes of information), the colour table and the pixel bytes.
std::vector<std::uint8_t> bmpOf(int width, int height, int bits, int compression,
                                const std::vector<std::uint8_t>& table,
                                const std::vector<std::uint8_t>& pixels) {
    // The table holds 4 bytes a colour, so 16 colours are 64 bytes and the pixels start at 54 + 64
    // = 118. Pixel bytes are taken as given: the caller must pad uncompressed rows to a multiple
    // of 4. A positive height means that the bottom row comes first.
    std::vector<std::uint8_t> b(54, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 10, static_cast<std::uint32_t>(54 + table.size()));
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(width));
    put32(b, 22, static_cast<std::uint32_t>(height));
    b[26] = 1, b[28] = static_cast<std::uint8_t>(bits);
    put32(b, 30, static_cast<std::uint32_t>(compression));
    put32(b, 46, static_cast<std::uint32_t>(table.size() / 4));
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    // The file size is filled in last, once the table and the pixels have been added.
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    return b;
}

// Files for the whole import's fuzzer that reach the decoders reading rows from the file:
// TIFF tiles and a tall strip, an interlaced GIF read in bands, every PNM kind, BMPs read
// from their end and run-length ones.
void streamedPictures() {
    using namespace mv::test;
    const TestImage odd = plasma(37, 21, 7);
    put("picture/tiles-plain.tif", tiffOf(odd, false, true, COMPRESSION_NONE));
    put("picture/tall-strip-gray.tif",
        tiffOf(solid(1001, 1000, {90, 90, 90}), true, false, COMPRESSION_ADOBE_DEFLATE));
    GifOptions g;
    g.interlaced = true;
    put("picture/interlaced-bands.gif", writeGif({fewColours(plasma(61, 45, 8))}, g));

    put("picture/p1.pbm", text("P1\n# c\n5 3\n10101\n01010\n11100\n"));
    put("picture/p2.pgm", text("P2 4 2 5\n0 1 2 3\n4 5 0 1\n"));
    put("picture/p3.ppm", text("P3 2 2 255\n255 0 0 0 255 0\n0 0 255 9 9 9\n"));
    // 11 pixels take 2 bytes a row, so the low 5 bits of each row's second byte are padding.
    std::vector<std::uint8_t> p4 = text("P4\n11 3\n");
    for (std::uint8_t v : {0xA5, 0xE0, 0x3C, 0x40, 0xFF, 0x20}) p4.push_back(v);
    put("picture/p4.pbm", p4);
    // A largest value above 255 makes each sample 2 bytes long, hence the factor 2 in the loop
    // below.
    std::vector<std::uint8_t> p6 = text("P6\n9 5\n65535\n");
    for (int i = 0; i < 9 * 5 * 3 * 2; ++i) p6.push_back(static_cast<std::uint8_t>(i * 37));
    put("picture/p6-16.ppm", p6);

    // Colours are stored as blue, green, red and a zero byte; colour 1 is 16, 21, 26, 0.
    std::vector<std::uint8_t> table;
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 4; ++k)
            table.push_back(static_cast<std::uint8_t>(k == 3 ? 0 : i * 16 + k * 5));
    // Run-length rows: runs, a literal run, a move, the row ends, and the end.
    put("picture/rle8-moves.bmp",
        bmpOf(300, 6, 8, 1, table, {200, 1, 100, 2, 0, 0, 0,   3, 3,   1, 3, 0, 0, 2,
                                    10,  2, 5,   2, 0, 0, 250, 3, 100, 1, 0, 0, 0, 1}));
    // 20 pixels alternate between colours 1 and 2, then the row ends. A literal run of 5 gives 3,
    // 4, 5, 6, 7, with half a byte and one more byte of padding. The move goes 3 right and 1 row
    // on, then 9 pixels alternate between 10 and 11. The pixels passed over are given no value.
    put("picture/rle4-moves.bmp",
        bmpOf(250, 5, 4, 2, table,
              {20, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 2, 3, 1, 9, 0xAB, 0, 0, 0, 1}));
    // The rows need no padding: 300 * 2 = 600 bytes here and 252 * 3 = 756 below are both
    // multiples of 4.
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 300 * 2; ++x) rows.push_back(static_cast<std::uint8_t>(x * 7 + y * 13));
    put("picture/rgb16-bottom-up.bmp", bmpOf(300, 40, 16, 0, {}, rows));
    rows.clear();
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 252 * 3; ++x) rows.push_back(static_cast<std::uint8_t>(x * 3 + y * 11));
    put("picture/rgb24-bottom-up.bmp", bmpOf(252, 30, 24, 0, {}, rows));
}

// One BIN file of each layout and level count, through the program's writer.
void binFiles() {
    for (int levelCount : {2, 4, 7}) {
        mv::LevelImage image;
        // 24 pixels fill whole bytes of a bit plane, while 37 leave the last byte partly used.
        image.width = levelCount == 7 ? 37 : 24;
        image.height = 9;
        image.levelCount = static_cast<std::uint8_t>(levelCount);
        // Levels come in runs of three and shift from row to row, and the remainder keeps them
        // below the level count: x = 7, y = 2 with 4 levels gives (2 + 4) % 4 = 2. Rows lie
        // kPictureColumns apart, whatever the picture's width.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                image.level[static_cast<std::size_t>(y * mv::kPictureColumns + x)] =
                    static_cast<std::uint8_t>((x / 3 + y * y) % levelCount);
        const struct {
            const char* name;
            bool compress, oneLine;
        } layouts[] = {{"plain", false, false}, {"planes", true, false}, {"rows", true, true}};
        for (const auto& layout : layouts) {
            mv::sim::SimFiles files;
            const std::string name = std::string(layout.name) + "-" + std::to_string(levelCount);
            // The writer is given the bare name and the result is fetched with .bin added. A
            // failure ends the run with status 1, so a missing layout does not go unnoticed.
            if (mv::writeBinFile(files, name, image, layout.compress, layout.oneLine) != "OK") {
                std::fprintf(stderr, "BIN %s not written\n", name.c_str());
                std::exit(1);
            }
            put("bin/" + name + ".bin", files.bytes(name + ".bin"));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEEDS-FOLDER\n", argv[0]);
        return 2;
    }
    root = argv[1];
    // This has to run first: its put calls create the root folder, which tiffOf needs for its
    // scratch file before streamedPictures has stored anything.
    pictures();
    streamedPictures();
    binFiles();
    return 0;
}
