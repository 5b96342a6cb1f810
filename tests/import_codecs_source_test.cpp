// The import takes its library decoders from the source it is given, so a program
// (the fuzzer) can link them in without any state shared by the whole process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "import/Decoded.h"
#include "import/Import.h"
#include "import/PictureCodecs.h"
#include "platform/sim/SimFiles.h"

namespace mv::test {
namespace {

// A 2 x 1 picture, black then white, whatever the bytes: only a stand-in makes it.
void standInImage(RgbaImage& out) {
    out.width = 2;
    out.height = 1;
    out.pixels.assign({0, 0, 0, 255, 255, 255, 255, 255});
}
ResultText standIn(std::span<const std::uint8_t>, const DecodeLimits&, RgbaImage& out,
                   int& sourceWidth, int& sourceHeight, RowSink*) {
    standInImage(out);
    sourceWidth = out.width;
    sourceHeight = out.height;
    return "OK";
}
constexpr PictureCodecs kStandIns{standIn, standIn, standIn, standIn, standIn, nullptr};

TEST(PictureCodecsSource, TheLinkedInTableDecodesEveryLibraryFormat) {
    const std::vector<std::pair<const char*, std::string>> files = {
        {"a.png", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"a.jpg", "\xff\xd8\xff"},
        {"a.gif", "GIF89a"},
        {"a.webp", std::string("RIFF\0\0\0\0WEBP", 12)},
        {"a.tif", std::string("II*\0", 4)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        sim::SimFiles simFiles;
        simFiles.put(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        Picture picture;
        picture.buffer = std::make_unique<PictureBuffer>();
        Levels levels;
        ImportReport report;
        ASSERT_EQ(importPictureWithLimits(simFiles, name, DecodeLimits{}, picture, levels, report,
                                          {&kStandIns}),
                  "OK");
        EXPECT_TRUE(report.viaLibrary);
        EXPECT_EQ(picture.width, 2);
        EXPECT_EQ(picture.height, 1);
        EXPECT_EQ((*picture.buffer)[0], 0);
        EXPECT_EQ((*picture.buffer)[1], 255);
    }
}

}  // namespace
}  // namespace mv::test
