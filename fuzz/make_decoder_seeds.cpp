// Writes the starting files of the decoder and BIN fuzz targets into the folder
// given (fuzz/seeds): small pictures of every kind each decoder takes, large enough
// to reach its row and block loops, and BIN files of every layout from the
// program's own writer. Run once (fuzz/make_decoder_seeds.sh); the output is committed.
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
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

std::filesystem::path root;

void put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = root / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// At most 256 colours (3 bits of red and green, 2 of blue), as a GIF needs.
TestImage fewColours(TestImage image) {
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] &= 0xE0;
        image.rgba[i + 1] &= 0xE0;
        image.rgba[i + 2] &= 0xC0;
    }
    return image;
}

// A picture whose left part fades out, for the alpha paths.
TestImage fading(TestImage image) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.at(x, y)[3] = static_cast<std::uint8_t>(std::min(255, x * 255 / image.width * 2));
    return image;
}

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
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        WebPPictureImportRGBA(&picture, frame.rgba.data(), frame.width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    std::vector<std::uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

void pictures() {
    using namespace mv::test;
    const TestImage photo = plasma(48, 32, 3);
    const TestImage odd = plasma(33, 17, 5);

    put("png/rgb.png", writePng(photo));
    PngOptions o;
    o.alpha = true;
    put("png/rgba.png", writePng(fading(photo), o));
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
    t.rowsPerStrip = 5;
    put("tiff/plain-alpha.tif", writeTiff(fading(odd), t));
    t = {};
    t.compression = 32773;  // PackBits
    put("tiff/packbits.tif", writeTiff(odd, t));
}

// One BIN file of each layout and level count, through the program's writer.
void binFiles() {
    for (int levelCount : {2, 4, 7}) {
        mv::LevelImage image;
        image.width = levelCount == 7 ? 37 : 24;
        image.height = 9;
        image.levelCount = static_cast<std::uint8_t>(levelCount);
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
    pictures();
    binFiles();
    return 0;
}
