// A JPEG the fit takes row by row as libjpeg decodes it gives the picture, the
// message and the levels the whole-picture way gives: on every kind of file, and
// on files that fail half-way, after the fit has written rows.
#include <lcms2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "import/Decoded.h"
#include "import/Import.h"
#include "platform/sim/SimCore.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> magick(const TempFolder& dir, const std::string& args) {
    std::string command = "cd '" + dir.path() + "' && convert " + args + " out.jpg 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return fileBytes(dir / "out.jpg");
}

// An RGB profile with a gamma of 1.8 rather than sRGB's curve: the pixels change through it.
std::vector<std::uint8_t> gammaProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An APP1 Exif block with the orientation tag, put straight after the start marker.
std::vector<std::uint8_t> withOrientation(std::vector<std::uint8_t> jpeg, std::uint8_t turn) {
    const std::uint8_t exif[] = {0xFF, 0xE1, 0, 34, 'E',  'x', 'i', 'f', 0,    0,    'I', 'I',
                                 42,   0,    8, 0,  0,    0,   1,   0,   0x12, 0x01, 3,   0,
                                 1,    0,    0, 0,  turn, 0,   0,   0,   0,    0,    0,   0};
    jpeg.insert(jpeg.begin() + 2, std::begin(exif), std::end(exif));
    return jpeg;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, double keep) {
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
    return bytes;
}

// Bytes of the entropy-coded data overwritten: libjpeg warns and goes on with what it finds.
std::vector<std::uint8_t> scribbled(std::vector<std::uint8_t> bytes) {
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i) bytes[i] = 0x5A;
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
    fitSize(sourceWidth, sourceHeight, fitWidth, fitHeight);
    fitIntoPicture(image, fitWidth, fitHeight, p->picture);
    p->picture.width = static_cast<std::uint8_t>(fitWidth);
    p->picture.height = static_cast<std::uint8_t>(fitHeight);
    return p;
}

// Whether the decoder gave the rows to the sink, and how its decode ended.
bool streams(const std::vector<std::uint8_t>& bytes, ResultText& result) {
    Picture scratch;
    scratch.buffer = std::make_unique<PictureBuffer>();
    PictureFit fit(scratch);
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
    std::string args;   // convert's, the output file added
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

const std::string kPlasma = "-size 640x480 plasma:fractal -seed 7 ";

TEST(JpegRowsToTheFit, GiveTheWholePicturesBytes) {
    TempFolder dir;
    {
        std::vector<std::uint8_t> icc = gammaProfile();
        std::ofstream(dir / "gamma.icc", std::ios::binary)
            .write(reinterpret_cast<const char*>(icc.data()),
                   static_cast<std::streamsize>(icc.size()));
    }
    const std::string cutShort = "JPEG: file cut short";
    const StreamCase cases[] = {
        {"4:2:0 640x480", kPlasma + "-quality 90 -sampling-factor 2x2", true},
        {"4:4:4 odd 333x219", "-size 333x219 plasma:fractal -seed 2 -sampling-factor 1x1", true},
        {"4:2:2 odd 641x479", "-size 641x479 plasma:fractal -seed 3 -sampling-factor 2x1", true},
        {"gray 500x301", "-size 500x301 plasma:fractal -seed 4 -colorspace gray -type grayscale",
         true},
        {"progressive 640x480", kPlasma + "-interlace JPEG", true},
        {"unscaled 200x100", "-size 200x100 plasma:fractal -seed 5", true},
        {"shrunk on load 2000x1500", "-size 2000x1500 gradient:red-navy", true},
        {"progressive at 1/8 through the box 8000x1000",
         "-size 8000x1000 gradient:yellow-black -interlace JPEG", true},
        {"one row 900x1", "-size 900x1 plasma:fractal -seed 8", true},
        {"orientation 1 said", kPlasma, true, "OK", nullptr, 1},
        {"orientation 6 turned", kPlasma, false, "OK", nullptr, 6},
        {"orientation 3 odd 333x219", "-size 333x219 plasma:fractal -seed 9", false, "OK", nullptr,
         3},
        {"with an ICC profile", kPlasma + "-profile gamma.icc", true},
        {"with an ICC profile and turned", kPlasma + "-profile gamma.icc", false, "OK", nullptr, 8},
        {"CMYK", kPlasma + "-colorspace cmyk", true},
        {"CMYK turned", kPlasma + "-colorspace cmyk", false, "OK", nullptr, 2},
        {"scribbled over", kPlasma, true, "OK", scribbled},
        {"cut short after rows were fitted", kPlasma, true, cutShort, cutAtSixTenths},
        {"odd 4:4:4 cut short", "-size 333x219 plasma:fractal -seed 2 -sampling-factor 1x1", true,
         cutShort, cutAtHalf},
        {"progressive cut short", kPlasma + "-interlace JPEG", false, cutShort, cutAtHalf},
        {"turned and cut short", kPlasma, false, cutShort, cutAtSixTenths, 6},
    };
    for (const StreamCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::uint8_t> bytes = magick(dir, k.args);
        if (k.orientation != 0) bytes = withOrientation(bytes, k.orientation);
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
