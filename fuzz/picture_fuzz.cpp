// Feeds arbitrary bytes to the whole "any file to picture" path (exact BMP
// reader, then every library decoder, fitting and gray) and checks what it leaves.
#include "fuzz/Require.h"
#include "import/Decoded.h"
#include "import/PictureCodecs.h"
#include "platform/sim/SimFiles.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mv::usePictureCodecs(mv_picture_codecs());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mv::sim::SimFiles files;
    files.put("f.png", std::vector<std::uint8_t>(data, data + size));
    mv::Picture picture;
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    picture.buffer->fill(9);
    mv::Levels levels;
    mv::selectDefaultLevels(picture, levels, 4);
    picture.width = picture.height = 0;
    // A smaller bound than the program's, so that each run stays quick.
    mv::DecodeLimits limits;
    limits.mostPixels = 4'000'000;
    mv::ImportReport report;

    mv::ResultText result =
        mv::importPictureWithLimits(files, "f.png", limits, picture, levels, report);
    require(files.openInputs == 0, "file left open");
    require(picture.levelCount == levels.activeLevels.count, "level count and table differ");
    if (result == "OK") {
        require(picture.width >= 1 && picture.width <= mv::kPictureColumns, "width");
        require(picture.height >= 1 && picture.height <= mv::kPictureRows, "height");
        require(report.sourceWidth >= picture.width && report.sourceHeight >= picture.height,
                "enlarged");
        require(report.scaled ==
                    (report.sourceWidth != picture.width || report.sourceHeight != picture.height),
                "scaled flag");
        for (int r = 0; r < mv::kPictureRows; ++r) {
            for (int c = 0; c < mv::kPictureColumns; ++c) {
                std::uint8_t g = (*picture.buffer)[static_cast<std::size_t>(r * 240 + c)];
                require(g != 1, "gray 1 in a loaded picture");
                if (c >= picture.width || r >= picture.height) require(g == 255, "fill changed");
            }
        }
    } else {
        require(!result.empty() && result.size() <= 66, "message length");
        require(picture.width == 0 && picture.height == 0, "size set on failure");
        require(picture.levelCount == 4, "levels changed on failure");
        for (std::uint8_t g : *picture.buffer) require(g == 255, "half-loaded picture");
    }
    return 0;
}
