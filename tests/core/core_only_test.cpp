// Built against the core and the simulated PC alone: when the core reaches for
// the menu or the dialogs, this program no longer links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/Export.h"
#include "import/Import.h"
#include "link/Link.h"
#include "platform/sim/SimCalculator.h"
#include "platform/sim/SimPc.h"
#include "preview/Preview.h"

namespace mv {
namespace {

// A 4 x 2 BMP of 8 bits per pixel whose colour table is four grays.
std::vector<std::uint8_t> fourGrayBmp() {
    std::vector<std::uint8_t> b = {'B', 'M'};
    auto u32 = [&b](std::uint32_t v) {
        // The lowest byte goes first, as BMP fields are little-endian: 70 becomes 46 00 00 00 in
        // hex.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&b](std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    // Pixels start after the 14-byte file header, the 40-byte info header and four 4-byte colour
    // entries, at 70; the 8 pixel bytes make the file 78 long.
    const std::uint32_t offset = 14 + 40 + 4 * 4;
    u32(offset + 8);
    u32(0);
    u32(offset);
    u32(40);
    u32(4);
    u32(2);
    u16(1);
    u16(8);
    u32(0);
    u32(8);
    u32(0);
    u32(0);
    u32(4);
    u32(4);
    for (std::uint8_t gray : {0, 85, 170, 255}) b.insert(b.end(), {gray, gray, gray, 0});
    // Rows of four bytes need no padding. The lower row comes first, so the top row is 3 2 1 0, or
    // grays 255, 170, 85, 0.
    b.insert(b.end(), {0, 1, 2, 3, 3, 2, 1, 0});
    return b;
}

TEST(CoreOnly, ImportExportPreviewAndLinkWithoutTheMenu) {
    sim::SimPc pc;
    Picture picture;
    picture.buffer = std::make_unique<PictureBuffer>();
    Levels levels;
    pc.files.put("grays.BMP", fourGrayBmp());
    // The name goes in without its extension, so the import itself has to arrive at grays.BMP.
    ASSERT_EQ(importBmp(pc.files, "grays", picture, levels), "OK");
    picture.isEmpty = false;
    EXPECT_EQ(picture.width, 4);
    EXPECT_EQ(picture.height, 2);
    EXPECT_EQ((*picture.buffer)[0], 255) << "bottom-up rows: the last row comes first";
    EXPECT_EQ((*picture.buffer)[kPictureColumns], 0);

    // This one image feeds both the .bin export and the transfer, so the last check can compare
    // against it.
    auto image = std::make_unique<LevelImage>();
    buildLevelImage(*image, picture, levels, DitherMode::floydSteinberg);
    ASSERT_EQ(writeBinFile(pc.files, "grays", *image, false, false), "OK");
    EXPECT_FALSE(pc.files.bytes("grays.bin").empty());
    ASSERT_EQ(generateAsmFile(pc.files, picture, "grays", false, "Four", "", nullptr), "OK");
    EXPECT_NE(pc.files.text("grays.asm").find("Four"), std::string::npos);

    Palette grayPalette{};
    buildGrayPalette(grayPalette);
    // Escape is queued beforehand, since nothing else can press a key once runPreview has control.
    pc.keys.type("\x1b");
    DitherMode dither = DitherMode::none;
    runPreview(pc.video, pc.keys, picture, levels, dither, grayPalette);
    // The second pixel of the top row has index 2, hence 170.
    EXPECT_EQ(pc.video.frame()[1], 170) << "the frame holds the picture's own grays";

    sim::SimCalculator calculator;
    sim::SimSerialLine line{calculator, pc.clock};
    pc.clock.readsPerTick = 1000000;
    pc.ports.plug(4, line);
    LinkStatus status;
    LinkContext context{pc.clock, pc.keys, pc.speaker, status};
    TransferResult sent = sendPictureToCalculator(pc.ports, 4, context, *image);
    EXPECT_EQ(sent.outcome, TransferOutcome::sent) << sent.text;
    // Stops the test here on an empty plane, because the next line reads its first byte.
    ASSERT_FALSE(calculator.planes[0].empty());
    EXPECT_EQ(calculator.planes[0][0], packPlaneByte(*image, 1, 1, 0));
}

}  // namespace
}  // namespace mv
