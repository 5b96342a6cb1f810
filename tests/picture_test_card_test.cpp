// The test card: its bands and numbers, from the menu (Change Configuration, Calculator
// Grays) and from morvane-convert --test-card, never dithered, shown with the level grays.
#include <memory>
#include <string>
#include <vector>

#include "convert/Command.h"
#include "export/BinDecode.h"
#include "platform/Font8x8.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// The level the card should hold at (x, y), worked out from its layout.
int cardLevel(int x, int y, int levelCount, ScreenSize screen) {
    // Walks right until the next band's left edge lies beyond x, so a pixel on an edge belongs to
    // the band that starts there. With 7 levels across 240 pixels the rounded-down edges are 0,
    // 34, 68, 102, 137, 171 and 205, so x = 33 is in band 0 and x = 34 in band 1. x must be below
    // the screen's width; at the width itself the walk would run past the last band.
    int band = 0;
    while ((band + 1) * screen.width / levelCount <= x) ++band;
    const int left = band * screen.width / levelCount;
    const int right = (band + 1) * screen.width / levelCount;
    // The digit is an 8 x 8 glyph enlarged by whole pixels, with 4 pixels of the band kept free
    // and at most three times its size. Seven bands give (34 - 4) / 8 = 3 on a 240-pixel width,
    // and (22 - 4) / 8 = 2 on one of 160.
    const int scale = std::clamp((screen.width / levelCount - 4) / 8, 1, 3);
    // Centres the digit in its own band and on the screen's height. For band 0 of 4 across 240
    // pixels, (0 + 60 - 24) / 2 puts its left edge at 18.
    const int x0 = (left + right - 8 * scale) / 2;
    const int y0 = (screen.height - 8 * scale) / 2;
    // Integer division rounds toward zero, so without the test for a negative difference the
    // pixels just left of or above the digit would count as its column or row 0: -2 / 3 is 0.
    const int column = x - x0 < 0 ? -1 : (x - x0) / scale;
    const int row = y - y0 < 0 ? -1 : (y - y0) / scale;
    const Glyph& digit = glyph8x8(static_cast<std::uint8_t>('0' + band));
    // The range tests come first because row indexes the glyph and column is a shift count. Bit 7
    // of a glyph row is its leftmost pixel.
    const bool ink = column >= 0 && column < 8 && row >= 0 && row < 8 &&
                     (digit[static_cast<std::size_t>(row)] & (0x80 >> column)) != 0;
    if (!ink) return band;
    // The end of the scale farther from the band: with 4 levels, bands 0 and 1 get ink of level 3,
    // bands 2 and 3 ink of level 0. The middle band of 7 is equally far from both ends, and 2 * 3
    // < 7 gives it level 6.
    return 2 * band < levelCount ? levelCount - 1 : 0;
}

struct CardCase {
    const char* name;
    int levelCount;
    ScreenSize screen;
};
const CardCase kCards[] = {
    {"2 levels", 2, kTi92Screen},
    {"4 levels", 4, kTi92Screen},
    {"7 levels", 7, kTi92Screen},
    {"7 levels on the TI-89", 7, kTi89Screen},
    {"4 levels on the TI-89", 4, kTi89Screen},
};

TEST(TestCard, EachBandIsItsLevelWithItsNumberInTheFarthestLevel) {
    for (const CardCase& c : kCards) {
        SCOPED_TRACE(c.name);
        Picture picture;
        picture.buffer = std::make_unique<PictureBuffer>();
        Levels levels;
        makeTestCard(picture, levels, c.levelCount, c.screen);
        ASSERT_EQ(picture.width, c.screen.width);
        ASSERT_EQ(picture.height, c.screen.height);
        ASSERT_EQ(picture.levelCount, c.levelCount);
        {
            auto image = std::make_unique<LevelImage>();
            buildLevelImage(*image, picture, levels, DitherMode::none);
            int inked = 0;
            for (int y = 0; y < c.screen.height; ++y)
                for (int x = 0; x < c.screen.width; ++x) {
                    const int want = cardLevel(x, y, c.levelCount, c.screen);
                    inked += want != x * c.levelCount / c.screen.width;
                    // Rows in the level image are kPictureColumns apart whatever the card's width,
                    // so the index uses that and not c.screen.width.
                    ASSERT_EQ(image->level[static_cast<std::size_t>(y * kPictureColumns + x)], want)
                        << "at " << x << "," << y;
                }
            EXPECT_GT(inked, 10 * c.levelCount) << "each band shows its number";
        }
    }
}

// The card from the menu: the Calculator Grays list's last entry, then the level count.
TEST(TestCard, TheMenuMakesItAndSavesItUndithered) {
    // move steps from the entry the level list opens on, 4 levels: one up is 2 levels, one down is
    // 7.
    const struct {
        int move;
        int levelCount;
    } cases[] = {{-1, 2}, {0, 4}, {1, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levelCount);
        SimApp menu;
        // Error diffusion is switched on so that a card that went through it would differ from
        // cardLevel in the saved file.
        menu.app.settings.dither = DitherMode::floydSteinberg;
        sim::SimKeys& keys = menu.keys();
        for (int i = 0; i < 7; ++i) keys.down();
        keys.enter();  // Calculator Grays
        for (int i = 0; i < 3; ++i) keys.down();
        keys.enter();  // the test card, then the count from 4 levels
        if (c.move < 0) keys.up();
        if (c.move > 0) keys.down();
        keys.enter();
        keys.esc();
        // The keys are all queued beforehand; false means that the dialog returned on Esc before
        // it asked for a key too many.
        ASSERT_FALSE(runsOutOfKeys([&] { configurationDialog(menu.app); }));
        EXPECT_TRUE(menu.pc.program.stores.empty()) << "the card is no setting";
        ASSERT_TRUE(menu.app.testCard);
        ASSERT_EQ(menu.app.picture.levelCount, c.levelCount);
        menu.keys().type("card\r");
        ASSERT_FALSE(runsOutOfKeys([&] { saveBinCommand(menu.app); }));
        DecodedBin bin;
        ASSERT_EQ(decodeBin(menu.pc.files.bytes("card.bin"), bin), "OK");
        ASSERT_EQ(bin.levelCount, c.levelCount);
        for (int y = 0; y < bin.height; ++y)
            for (int x = 0; x < bin.width; ++x)
                ASSERT_EQ(bin.levels[static_cast<std::size_t>(y * bin.width + x)],
                          cardLevel(x, y, c.levelCount, kTi92Screen))
                    << "at " << x << "," << y;
    }
}

// With measured grays the preview's calculator view shows each band in its measured gray.
TEST(TestCard, ThePreviewShowsTheBandsInTheMeasuredGrays) {
    SimApp menu;
    makeTestCard(menu.app.picture, menu.app.levels, 4, kTi92Screen);
    menu.app.testCard = true;
    menu.app.settings.levelGrays.kind = LevelGrayKind::measured;
    const int measured[4] = {30, 96, 180, 244};
    for (int k = 0; k < 4; ++k)
        menu.app.settings.levelGrays.measured[static_cast<std::size_t>(measuredGraysAt(4) + k)] =
            static_cast<std::uint8_t>(measured[k]);
    menu.keys().type("\x1b");
    ASSERT_FALSE(runsOutOfKeys([&] { showPreview(menu.app); }));
    const sim::SimVideo& video = menu.pc.video;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const int x = k * 60 + 4;  // beside the number
        const std::uint8_t colour = video.pixel(x, 10);
        // video.pixel gives a palette index, and the DAC holds three 6-bit parts per index, so
        // 8-bit gray 180 is expected as 180 / 4 = 45 in the red part.
        EXPECT_EQ(video.dac[static_cast<std::size_t>(colour) * 3], measured[k] / 4);
    }
}

// Made over a framed and toned picture, the card drops those choices, and the preview's
// framing and tone keys leave it as it is.
TEST(TestCard, IsNeverFramedOrToned) {
    const char* keys[] = {"F", "R", "M", "Z", "I", "B++", "A", "0"};
    for (const char* k : keys) {
        SCOPED_TRACE(k);
        SimApp menu;
        TestImage image(320, 100);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 320; ++x) {
                const auto g = static_cast<std::uint8_t>(x * 200 / 320 + 20);
                image.set(x, y, g, static_cast<std::uint8_t>(255 - g), g);
            }
        menu.pc.files.put("pic.png", writePng(image));
        menu.keys().type("pic\r");
        ASSERT_FALSE(runsOutOfKeys([&] { loadBmpCommand(menu.app); }));
        // Framing and tone are changed first, and checked to be no longer neutral, or the card's
        // reset of the choices would prove nothing.
        menu.keys().type("FI\x1b");
        ASSERT_FALSE(runsOutOfKeys([&] { showPreview(menu.app); }));
        ASSERT_FALSE(menu.app.choices.isNeutral());
        sim::SimKeys& dialog = menu.keys();
        for (int i = 0; i < 7; ++i) dialog.down();
        dialog.enter();  // Calculator Grays
        for (int i = 0; i < 3; ++i) dialog.down();
        dialog.enter();  // the test card, then the count the list opens on
        dialog.enter();
        dialog.esc();
        ASSERT_FALSE(runsOutOfKeys([&] { configurationDialog(menu.app); }));
        ASSERT_TRUE(menu.app.testCard);
        EXPECT_TRUE(menu.app.choices.isNeutral()) << "the picture's choices stayed";
        Picture card;
        card.buffer = std::make_unique<PictureBuffer>();
        Levels cardLevels;
        // The level count came from the list's opening entry, so the reference card is built with
        // whatever count the app now holds.
        makeTestCard(card, cardLevels, menu.app.picture.levelCount, kTi92Screen);
        ASSERT_TRUE(*menu.app.picture.buffer == *card.buffer) << "not the card";
        menu.keys().type(std::string(k) + "\x1b");
        ASSERT_FALSE(runsOutOfKeys([&] { showPreview(menu.app); }));
        EXPECT_TRUE(menu.app.choices.isNeutral());
        EXPECT_EQ(menu.app.picture.width, card.width);
        EXPECT_EQ(menu.app.picture.height, card.height);
        EXPECT_TRUE(*menu.app.picture.buffer == *card.buffer) << "the card was framed or toned";
    }
}

TEST(TestCard, TheCommandWritesTheCardOfItsPlanes) {
    const struct {
        std::vector<const char*> args;
        int levelCount;
        ScreenSize screen;
    } cases[] = {
        {{"morvane-convert", "--test-card", "-o", "card.bin"}, 4, kTi92Screen},
        {{"morvane-convert", "--test-card", "-p", "3", "-o", "card.bin"}, 7, kTi92Screen},
        {{"morvane-convert", "--test-card", "--level-grays", "0,255", "-o", "card.bin"},
         2,
         kTi92Screen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levelCount);
        convert::ParsedCommand parsed =
            convert::parseCommandLine(static_cast<int>(c.args.size()), c.args.data(), 1);
        ASSERT_FALSE(parsed.finished) << parsed.text;
        sim::SimFiles files;
        // No input is named on the command line, yet the parser lists one, so the card passes
        // through convertInput as a file would, here with nothing put on the simulated disk.
        ASSERT_EQ(parsed.options.inputs.size(), 1u);
        ASSERT_EQ(
            convert::convertInput(files, parsed.options, parsed.options.inputs[0], {}, nullptr),
            "OK");
        DecodedBin bin;
        ASSERT_EQ(decodeBin(files.bytes("card.bin"), bin), "OK");
        ASSERT_EQ(bin.levelCount, c.levelCount);
        ASSERT_EQ(bin.width, c.screen.width);
        for (int y = 0; y < bin.height; ++y)
            for (int x = 0; x < bin.width; ++x)
                ASSERT_EQ(bin.levels[static_cast<std::size_t>(y * bin.width + x)],
                          cardLevel(x, y, c.levelCount, c.screen))
                    << "at " << x << "," << y;
    }
    // Refused beside --test-card: an input file, a choice of dithering or thresholds, decoding,
    // and the framing and tone options. Each must end in parsing with the usage exit code, before
    // any conversion.
    const std::vector<std::vector<const char*>> refused = {
        {"morvane-convert", "--test-card", "a.bmp", "-o", "card.bin"},
        {"morvane-convert", "--test-card", "--dither", "bayer", "-o", "card.bin"},
        {"morvane-convert", "--test-card", "--thresholds", "10,20,30", "-o", "card.bin"},
        {"morvane-convert", "--test-card", "--decode", "-o", "card.png"},
        // Never framed or toned: its bands are the levels themselves.
        {"morvane-convert", "--test-card", "--fill", "-o", "card.bin"},
        {"morvane-convert", "--test-card", "--rotate", "90", "-o", "card.bin"},
        {"morvane-convert", "--test-card", "--crop", "0,0,10,10", "-o", "card.bin"},
        {"morvane-convert", "--test-card", "--gamma", "2", "-o", "card.bin"},
        {"morvane-convert", "--test-card", "--invert", "-o", "card.bin"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args[2]);
        convert::ParsedCommand parsed =
            convert::parseCommandLine(static_cast<int>(args.size()), args.data(), 1);
        EXPECT_TRUE(parsed.finished);
        EXPECT_EQ(parsed.exitCode, convert::kExitUsage);
    }
}

}  // namespace
}  // namespace mv::test
