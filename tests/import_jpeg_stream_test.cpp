// A JPEG the fit takes row by row as libjpeg decodes it gives the picture, the
// message and the levels the whole-picture way gives: on every kind of file, and
// on files that fail half-way, after the fit has written rows.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "import/Decoded.h"
#include "import/Import.h"
#include "platform/sim/SimCore.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, double keep) {
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
    return bytes;
}

// Entropy-coded data overwritten near the end with one-bits (stuffed FF bytes), a run longer
// than any code: libjpeg-turbo checks codes there, so the damage shows whatever the picture
// (convert's plasma differs from run to run).
std::vector<std::uint8_t> scribbled(std::vector<std::uint8_t> bytes) {
    for (std::size_t i = bytes.size() - 300; i < bytes.size() - 300 + 16; i += 2) {
        bytes[i] = 0xFF;
        bytes[i + 1] = 0x00;
    }
    return bytes;
}

struct Picked {
    ResultText result;
    Picture picture;
    Levels levels;
    ImportReport report;
};

// Whatever a failure leaves: a picture the import must not mistake for its own.
std::unique_ptr<Picked> blankPicked() {
    auto p = std::make_unique<Picked>();
    p->picture.buffer = std::make_unique<PictureBuffer>();
    p->picture.buffer->fill(7);
    p->picture.width = 33;
    p->picture.height = 44;
    selectDefaultLevels(p->picture, p->levels, 4);
    return p;
}

// The import as the program does it.
std::unique_ptr<Picked> imported(const std::vector<std::uint8_t>& bytes) {
    sim::SimFiles files;
    files.put("pic.jpg", bytes);
    std::unique_ptr<Picked> p = blankPicked();
    p->result = importPicture(files, "pic.jpg", p->picture, p->levels, p->report);
    return p;
}

// The whole-picture way: decoded into RGBA first, then fitted, as every file was.
std::unique_ptr<Picked> wholeWay(const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<Picked> p = blankPicked();
    DecodeLimits limits;
    limits.mostPixels = kMostSourcePixels;
    RgbaImage image;
    int sourceWidth = 0;
    int sourceHeight = 0;
    p->result = decodePicture(bytes, limits, image, sourceWidth, sourceHeight);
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

// Whether the decoder gave the rows to the sink, and how its decode ended.
bool streams(const std::vector<std::uint8_t>& bytes, ResultText& result) {
    Picture scratch;
    scratch.buffer = std::make_unique<PictureBuffer>();
    PictureFit fit(scratch, kTi92Screen);
    DecodeLimits limits;
    limits.mostPixels = kMostSourcePixels;
    RgbaImage image;
    int sourceWidth = 0;
    int sourceHeight = 0;
    result = decodePicture(bytes, limits, image, sourceWidth, sourceHeight, &fit);
    return fit.begun();
}

struct StreamCase {
    const char* name;
    std::function<TestImage()> picture;
    JpegOptions options;
    bool rowsToTheFit;  // whether the fit took rows (before a failure, if one came)
    std::string result = "OK";
    std::vector<std::uint8_t> (*damage)(std::vector<std::uint8_t>) = nullptr;
    std::uint8_t orientation = 0;  // 0: no Exif block
};

std::vector<std::uint8_t> cutAtHalf(std::vector<std::uint8_t> b) {
    return cut(std::move(b), 0.5);
}
std::vector<std::uint8_t> cutAtSixTenths(std::vector<std::uint8_t> b) {
    return cut(std::move(b), 0.6);
}

TestImage photo() {
    return plasma(640, 480, 7);
}

std::function<TestImage()> plasmaOf(int width, int height, unsigned seed) {
    return [=] { return plasma(width, height, seed); };
}

JpegOptions sampled(int horizontal, int vertical) {
    JpegOptions o;
    o.horizontalSampling = horizontal;
    o.verticalSampling = vertical;
    return o;
}

TEST(JpegRowsToTheFit, GiveTheWholePicturesBytes) {
    const std::string cutShort = "JPEG: file cut short";
    JpegOptions gray;
    gray.gray = true;
    JpegOptions progressive;
    progressive.progressive = true;
    JpegOptions profiled;
    profiled.iccProfile = gammaProfile(1.8);
    JpegOptions cmyk;
    cmyk.cmyk = true;
    JpegOptions cmykProfiled = cmyk;
    cmykProfiled.iccProfile = swappingCmykProfile();
    const Rgb8 red{255, 0, 0}, navy{0, 0, 128}, yellow{255, 255, 0};
    const StreamCase cases[] = {
        {"4:2:0 640x480", photo, sampled(2, 2), true},
        {"4:4:4 odd 333x219", plasmaOf(333, 219, 2), sampled(1, 1), true},
        {"4:2:2 odd 641x479", plasmaOf(641, 479, 3), sampled(2, 1), true},
        {"gray 500x301", plasmaOf(500, 301, 4), gray, true},
        {"progressive 640x480", photo, progressive, true},
        {"unscaled 200x100", plasmaOf(200, 100, 5), {}, true},
        {"shrunk on load 2000x1500",
         [&] { return verticalGradient(2000, 1500, red, navy); },
         {},
         true},
        {"progressive at 1/8 through the box 8000x1000",
         [&] { return verticalGradient(8000, 1000, yellow, kBlack); }, progressive, true},
        {"one row 900x1", plasmaOf(900, 1, 8), {}, true},
        {"orientation 1 said", photo, {}, true, "OK", nullptr, 1},
        {"orientation 6 turned", photo, {}, false, "OK", nullptr, 6},
        {"orientation 3 odd 333x219", plasmaOf(333, 219, 9), {}, false, "OK", nullptr, 3},
        {"with an ICC profile", photo, profiled, true},
        {"with an ICC profile and turned", photo, profiled, false, "OK", nullptr, 8},
        {"CMYK", photo, cmyk, true},
        {"CMYK turned", photo, cmyk, false, "OK", nullptr, 2},
        {"CMYK with a CMYK profile", photo, cmykProfiled, true},
        {"CMYK with a CMYK profile and turned", photo, cmykProfiled, false, "OK", nullptr, 5},
        {"scribbled over after rows were fitted",
         photo,
         {},
         true,
         "JPEG: damaged image data",
         scribbled},
        {"cut short after rows were fitted", photo, {}, true, cutShort, cutAtSixTenths},
        {"odd 4:4:4 cut short", plasmaOf(333, 219, 2), sampled(1, 1), true, cutShort, cutAtHalf},
        {"progressive cut short", photo, progressive, false, cutShort, cutAtHalf},
        {"turned and cut short", photo, {}, false, cutShort, cutAtSixTenths, 6},
    };
    for (const StreamCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::uint8_t> bytes = writeJpeg(k.picture(), k.options);
        if (k.orientation != 0) bytes = withExifOrientation(bytes, k.orientation);
        if (k.damage) bytes = k.damage(bytes);
        ResultText decoded;
        EXPECT_EQ(streams(bytes, decoded), k.rowsToTheFit);
        EXPECT_EQ(decoded, k.result);
        std::unique_ptr<Picked> got = imported(bytes);
        std::unique_ptr<Picked> want = wholeWay(bytes);
        EXPECT_EQ(got->result, want->result);
        EXPECT_EQ(got->picture.width, want->picture.width);
        EXPECT_EQ(got->picture.height, want->picture.height);
        EXPECT_TRUE(bytesEqual({got->picture.buffer->begin(), got->picture.buffer->end()},
                               {want->picture.buffer->begin(), want->picture.buffer->end()}));
        EXPECT_EQ(got->report.viaLibrary, k.result == "OK");
    }
}

}  // namespace
}  // namespace mv::test
