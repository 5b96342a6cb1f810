// The built program in a pseudo-terminal read through a terminal emulator:
// the preview in block characters (the emulator speaks no pixel graphics),
// its keys, and the menu given back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/PtyTerminal.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

// Each 6-bit DAC value is widened to 8 bits: 60 becomes 243 (0xF3) and 4 becomes 16 (0x10).
constexpr std::uint32_t kRed = 0xF31010;  // DAC 60, 4, 4
constexpr std::uint32_t kWhite = 0xFFFFFF;

// One terminal column of the 80-column page covers four frame pixels, so 32 columns span 128
// pixels. Comparing the backgrounds of one such row is enough to tell one view's grays from the
// other's.
std::vector<std::uint32_t> pictureRow(PtyTerminal& term, int row) {
    std::vector<std::uint32_t> colours;
    for (int column = 1; column <= 32; ++column) colours.push_back(term.background(column, row));
    return colours;
}

TEST(PreviewEndToEnd, BlocksOnATerminalWithoutPixelGraphics) {
    if (!canIsolate()) GTEST_SKIP() << "no mount namespace for a private /dev";
    TempFolder work;
    TempFolder launcher;
    std::filesystem::copy_file(std::string(MV_BMPSUITE) + "/g/pal8.bmp", work / "pic.bmp");
    Launch launch;
    launch.program = MV_BINARY;
    PtyTerminal term(writeLauncher(launcher.path(), launch), work.path());

    ASSERT_TRUE(term.waitForAt(44, 21, " Planes: 2 - Mem: Empty   ")) << term.screenText();
    term.send(kEnter);
    ASSERT_TRUE(term.waitFor("Enter Input-filename"));
    term.send("pic" + kEnter);
    ASSERT_TRUE(term.waitForAt(44, 21, " Planes: 3 - Mem: 127x 64")) << term.screenText();
    for (int i = 0; i < 5; ++i) term.send(kDown);
    ASSERT_TRUE(term.waitUntil([&] { return term.background(13, 15) == 0xAA0000; }))
        << "the highlight reaches row 15";
    // Taken only once the highlight has arrived, because this text is compared whole with the
    // screen after the preview; an earlier copy could catch the menu between two key presses.
    const std::string menu = term.screenText();

    term.send(kEnter);
    ASSERT_TRUE(term.waitForAt(3, 18, "+/- adjust contrast")) << term.screenText();
    EXPECT_TRUE(term.waitForAt(3, 19, "<O> display Original picture"));
    EXPECT_TRUE(term.waitForAt(3, 20, "<T> display picture as it will"));
    EXPECT_TRUE(term.waitForAt(11, 21, "appear on your TI-92"));
    EXPECT_TRUE(term.waitForAt(3, 22, "<ESC> Back to menu"));
    EXPECT_TRUE(term.waitForAt(3, 24, "1,2,3,4,5,6"));
    EXPECT_EQ(term.foreground(3, 18), kRed);
    // The line starts at column 3 with its bracket, so column 4 is the letter itself: T in row 20,
    // O in row 19.
    EXPECT_EQ(term.foreground(4, 20), kWhite) << "view T marked";
    EXPECT_EQ(term.foreground(4, 19), kRed);
    EXPECT_EQ(term.foreground(3, 24), kWhite) << "first threshold selected";
    const std::vector<std::uint32_t> viewT = pictureRow(term, 3);

    term.send("O");
    EXPECT_TRUE(term.waitUntil([&] { return term.foreground(4, 19) == kWhite; })) << "O marked";
    EXPECT_EQ(term.foreground(4, 20), kRed);
    EXPECT_NE(pictureRow(term, 3), viewT) << "the picture in its own grays";

    // The wait asks for both marks at once, so a screen drawn between the two keys does not
    // satisfy it. The digits stand two columns apart from column 3, which puts the 3 at column 7.
    term.send("3+");
    EXPECT_TRUE(term.waitUntil([&] {
        return term.foreground(4, 20) == kWhite && term.foreground(7, 24) == kWhite;
    })) << "+ returns to view T with the third threshold selected";
    EXPECT_EQ(term.foreground(3, 24), kRed);

    term.send(kEsc);
    EXPECT_TRUE(term.waitUntil([&] { return term.screenText() == menu; }))
        << "the menu comes back as it was:\n"
        << term.screenText();
    // The highlight is a background colour, not a character, so it gets its own check: still row
    // 15, where it was when the preview was opened.
    EXPECT_EQ(term.background(13, 15), 0xAA0000u);

    term.send(kEsc);
    ASSERT_TRUE(term.waitFor("Are you sure you want to exit this program (Y/N)?"));
    term.send("y");
    EXPECT_EQ(term.waitExit(), 0);
}

}  // namespace
}  // namespace mv::test
