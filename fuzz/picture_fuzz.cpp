// Feeds arbitrary bytes to the whole "any file to picture" path (exact BMP
// reader, then every library decoder, fitting and gray) and checks what it leaves.
#include "fuzz/Require.h"
#include "import/Decoded.h"
#include "import/PictureCodecs.h"
#include "platform/sim/SimFiles.h"

namespace {

// Every decoder linked in, in one table, in place of the modules.
constexpr mv::PictureCodecs kLinkedIn{.png = mv::decodePng,
                                      .jpeg = mv::decodeJpeg,
                                      .gif = mv::decodeGif,
                                      .webp = mv::decodeWebp,
                                      .tiff = mv::decodeTiff,
                                      .heif = mv::decodeHeif,
                                      .jxl = mv::decodeJxl,
                                      .grayPng = mv::encodeGrayPng,
                                      .pngRows = mv::decodePngRows,
                                      .gifRows = mv::decodeGifRows,
                                      .tiffRows = mv::decodeTiffRows};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mv::sim::SimFiles files;
    files.put("f.png", std::vector<std::uint8_t>(data, data + size));
    mv::Picture picture;
    mv::Levels levels;
    startFresh(picture, levels);
    // A smaller bound than the program's, so that each run stays quick.
    mv::DecodeLimits limits;
    limits.mostPixels = 4'000'000;
    limits.mostStreamedPixels = 4'000'000;
    // Small bands, so that a small interlaced GIF is read in several.
    limits.mostBandBytes = 1024;
    mv::ImportReport report;

    mv::ResultText result =
        mv::importPictureWithLimits(files, "f.png", limits, picture, levels, report, {&kLinkedIn});
    require(files.openInputs == 0, "file left open");
    require(picture.levelCount == levels.activeLevels.count, "level count and table differ");
    if (result == "OK") {
        require(report.sourceWidth >= picture.width && report.sourceHeight >= picture.height,
                "enlarged");
        require(report.scaled ==
                    (report.sourceWidth != picture.width || report.sourceHeight != picture.height),
                "scaled flag");
    }
    requireWholeOrNothing(result, picture);
    return 0;
}
