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

    mv::SourceCopy copy;
    mv::ResultText result = mv::importPictureWithLimits(files, "f.png", limits, picture, levels,
                                                        report, {&kLinkedIn}, &copy);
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
    require((result == "OK") != copy.empty(), "a copy without a picture, or none with one");
    if (result == "OK") {
        require(std::int64_t{copy.width} * copy.height <= mv::kMostCopyPixels, "copy too large");
        require(copy.width <= copy.sourceWidth && copy.height <= copy.sourceHeight,
                "copy enlarged");
        // Framed and toned as the bytes choose: still a whole picture on the screen.
        mv::PictureChoices choices;
        mv::Framing& f = choices.framing;
        f.fill = size > 0 && (data[0] & 1);
        f.mirror = size > 0 && (data[0] & 2);
        f.quarterTurns = size > 0 ? data[0] >> 2 & 3 : 0;
        const int step = size > 1 ? data[1] % static_cast<int>(mv::kZoomHalves.size()) : 0;
        if (step > 0) f.crop = mv::zoomedRegion(copy, f, step, mv::framedRegion(copy, f));
        require(mv::framingRefusal(copy, f).empty(), "the preview's own region refused");
        choices.tone.autoLevels = size > 2 && (data[2] & 1);
        choices.tone.invert = size > 2 && (data[2] & 2);
        choices.tone.gammaHundredths = size > 3 ? 10 + data[3] % 100 * 10 : 100;
        mv::applyChoices(copy, choices, picture);
        requireWholeOrNothing(result, picture);
    }
    return 0;
}
