// The built program in a pseudo-terminal of 80x24, as most terminals and tmux start: the
// menu, the file-name box with a phone photo's name, the pick list, the preview and a
// template list reaching the page's last row; and the way out of the too-small notice.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/PtyTerminal.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

// The menu bar's background, as barOn looks for it in a cell of the bar's row.
constexpr std::uint32_t kRed = 0xAA0000;
const std::string kF2 = "\x1bOQ";
// 28 characters, more than the file-name box shows at once: after Tab it holds the last 14,
// "43210_rose.bmp".
const std::string kPhoto = "IMG_20240512_143210_rose.bmp";

// The terminal is declared after the folders, so it is destroyed before them. The launcher has a
// folder of its own, which keeps work to the files a test put there; the pick list and Tab depend
// on that.
struct ShortTerminal : ::testing::Test {
    TempFolder work;
    TempFolder launcher;
    std::unique_ptr<PtyTerminal> term;

    // Called by the tests and not by SetUp, because the size differs and the files a test needs
    // must exist before the program runs.
    void start(int columns, int rows) {
        Launch l;
        l.program = MV_BINARY;
        term = std::make_unique<PtyTerminal>(writeLauncher(launcher.path(), l), work.path(),
                                             columns, rows);
    }
    // A skip in SetUp also keeps the test body from running. The copied picture is 127x64 and
    // loads as 3 planes, which the status line then shows.
    void SetUp() override {
        if (!canIsolate()) GTEST_SKIP() << "no mount namespace for a private /dev";
        std::filesystem::copy_file(std::string(MV_BMPSUITE) + "/g/pal8.bmp", work / kPhoto);
    }
    // The page without its first row: page row r is on the terminal's row r - 1.
    ::testing::AssertionResult menuShown() {
        if (!term->waitForAt(44, 20, " Planes: 2 - Mem: Empty   "))
            return ::testing::AssertionFailure() << term->screenText();
        // The status text can be there before the cursor is hidden, so up to 5000 more is spent in
        // steps of 20. Running out of time here does not fail the check.
        for (int waited = 0; waited < 5000 && term->cursorVisible(); waited += 20) term->pump(20);
        return ::testing::AssertionSuccess();
    }
    // One cell, column 13, stands for the whole row. It waits because the program redraws some
    // time after a key is sent.
    bool barOn(int row) {
        return term->waitUntil([&] { return term->background(13, row) == kRed; }, 3000);
    }
    // Reads the line settings through the master side. Echo and line mode both being on means the
    // program put the terminal back as a shell needs it.
    bool cooked() {
        termios modes{};
        return ::tcgetattr(term->masterFd(), &modes) == 0 && (modes.c_lflag & ECHO) &&
               (modes.c_lflag & ICANON);
    }
};

TEST_F(ShortTerminal, EveryMenuRowIsShownAndReached) {
    start(80, 24);
    ASSERT_TRUE(menuShown());
    struct Row {
        int pageRow;
        const char* label;
    };
    // Page rows 10, 13 and 16 hold no entry, so one Down goes from 9 to 11. The labels are looked
    // for one terminal row higher than the number given here.
    const Row rows[] = {{8, "Load BMP Picture into memory"},
                        {9, "Load RAW Picture into memory"},
                        {11, "Save picture as BIN file"},
                        {12, "Save picture as BIN and create ASM-file"},
                        {14, "Select number of bitplanes"},
                        {15, "Display Picture and adjust contrast, etc."},
                        {17, "Display Picture on TI-92 (requires GlimTAP)"},
                        {18, "Send Picture Variables to Calculator"},
                        {19, "Change Configuration"},
                        {20, "Exit Morvane"}};
    EXPECT_TRUE(term->waitForAt(21, 5, "*M O R V A N E* v0.2.4")) << term->screenText();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_NE(term->rowText(r.pageRow - 1).find(r.label), std::string::npos)
            << term->screenText();
        // Waiting for the bar before the next Down ties each key to one move; a skipped or doubled
        // move fails at its own row.
        EXPECT_TRUE(barOn(r.pageRow - 1));
        term->send(kDown);
    }
    // The loop has sent one Down more than there are rows below the first. Enter must still open
    // the exit question, so Down on the last row has to leave the bar there.
    term->send(kEnter);
    ASSERT_TRUE(term->waitFor("Are you sure you want to exit this program (Y/N)?"));
    term->send("y");
    EXPECT_EQ(term->waitExit(), 0);
    EXPECT_TRUE(cooked());
}

TEST_F(ShortTerminal, APhonePhotosNameByTabAndByThePickList) {
    std::filesystem::create_directory(work / "photos");
    std::filesystem::copy_file(std::string(MV_BMPSUITE) + "/g/pal1.bmp",
                               work / "photos/IMG_20240601_101010.bmp");
    start(80, 24);
    ASSERT_TRUE(menuShown());
    term->send(kEnter);
    ASSERT_TRUE(term->waitForAt(30, 11, "Enter Input-filename")) << term->screenText();
    // Tab can complete this because work holds a single name with that start; the other photo is
    // inside photos/.
    term->send("IMG_2024\t");
    // The name has its extension: the box shows no ".BMP" beside it.
    EXPECT_TRUE(term->waitForAt(31, 13, "43210_rose.bmp     ")) << term->screenText();
    term->send(kEnter);
    ASSERT_TRUE(term->waitForAt(44, 20, " Planes: 3 - Mem: 127x 64")) << term->screenText();

    term->send(kEnter);
    ASSERT_TRUE(term->waitForAt(30, 11, "Enter Input-filename")) << term->screenText();
    term->send(kF2);
    ASSERT_TRUE(term->waitFor("Select Picture")) << term->screenText();
    EXPECT_TRUE(term->waitFor("photos/")) << term->screenText();
    EXPECT_TRUE(term->waitFor(kPhoto));
    term->send(kUp + kEnter);  // into photos/
    ASSERT_TRUE(term->waitFor("Select Picture in photos/")) << term->screenText();
    term->send(kEnter);
    // Both pictures are 127x64, so the plane count tells them apart: 1 here, 3 for the photo
    // loaded before.
    ASSERT_TRUE(term->waitForAt(44, 20, " Planes: 1 - Mem: 127x 64")) << term->screenText();
}

TEST_F(ShortTerminal, ThePreviewsTextRowsAreAllShown) {
    start(80, 24);
    ASSERT_TRUE(menuShown());
    term->send(kEnter);
    ASSERT_TRUE(term->waitFor("Enter Input-filename"));
    term->send(kPhoto + kEnter);
    ASSERT_TRUE(term->waitForAt(44, 20, " Planes: 3 - Mem: 127x 64")) << term->screenText();
    // From page row 8 the bar passes 9, 11, 12 and 14 and stops at 15, which is the terminal's row
    // 14.
    for (int i = 0; i < 5; ++i) term->send(kDown);
    ASSERT_TRUE(barOn(14));
    term->send(kEnter);
    ASSERT_TRUE(term->waitForAt(3, 18, "+/- adjust contrast")) << term->screenText();
    EXPECT_TRUE(term->waitForAt(3, 22, "<ESC> Back to menu"));
    EXPECT_TRUE(term->waitForAt(3, 23, "<D> dither")) << term->screenText();
    EXPECT_TRUE(term->waitForAt(25, 23, "none"));
    EXPECT_TRUE(term->waitForAt(3, 24, "1,2,3,4,5,6")) << term->screenText();
    term->send(kEsc);
    EXPECT_TRUE(term->waitForAt(44, 20, " Planes: 3 - Mem: 127x 64")) << term->screenText();
}

TEST_F(ShortTerminal, ATemplateListDownToThePagesLastRow) {
    std::filesystem::create_directory(work / "template");
    // Names run from t11 to t29. Two digits throughout keep the order by name equal to the order
    // by number, so number 19 belongs at the end of the list.
    for (int i = 1; i <= 19; ++i) {
        std::string name = std::to_string(10 + i);
        name.insert(0, 1, 't');
        std::ofstream(work / ("template/" + name + ".mvt"))
            << "Morvane Template\r\nTemplate number " << i << "\r\n";
    }
    start(80, 24);
    ASSERT_TRUE(menuShown());
    term->send(kEnter);
    ASSERT_TRUE(term->waitFor("Enter Input-filename"));
    term->send(kPhoto + kEnter);
    ASSERT_TRUE(term->waitForAt(44, 20, " Planes: 3 - Mem: 127x 64")) << term->screenText();
    // Page rows 8, 9, 11, 12: the bar ends on the terminal's row 11.
    term->send(kDown + kDown + kDown);
    ASSERT_TRUE(barOn(11));
    term->send(kEnter);
    ASSERT_TRUE(term->waitFor("Enter Output-filename"));
    term->send("pic" + kEnter);
    ASSERT_TRUE(term->waitFor("Description :"));
    term->send("desc" + kEnter);
    // 20 entries: the page's rows 2 to 25, the terminal's 1 to 24.
    ASSERT_TRUE(term->waitFor("Select Template")) << term->screenText();
    EXPECT_NE(term->rowText(2).find("Select Template"), std::string::npos) << term->screenText();
    EXPECT_NE(term->rowText(4).find("Standard"), std::string::npos);
    // Standard is on row 4 and 19 templates follow, so the last is on 4 + 19 = 23. That leaves row
    // 24, the terminal's last, for the lower edge of the frame.
    EXPECT_NE(term->rowText(23).find("Template number 19"), std::string::npos);
    EXPECT_NE(term->rowText(24).find("\u2584\u2584\u2584"), std::string::npos) << "its frame";
    term->send(kEsc);
    EXPECT_TRUE(term->waitForAt(44, 20, " Planes: 3 - Mem: 127x 64")) << term->screenText();
}

TEST_F(ShortTerminal, EscThenYQuitsAtTheTooSmallNotice) {
    start(80, 20);
    const std::string hint = "Esc, then Y quits";
    ASSERT_TRUE(term->waitFor(hint)) << term->screenText();
    term->send(kEsc);
    ASSERT_TRUE(term->waitFor("quit Morvane (Y/N)?")) << term->screenText();
    term->send("n");
    ASSERT_TRUE(term->waitFor(hint)) << term->screenText();
    term->send(kEsc);
    ASSERT_TRUE(term->waitFor("quit Morvane (Y/N)?")) << term->screenText();
    // A capital here and a small letter in the other tests: both have to be taken as yes.
    term->send("Y");
    EXPECT_EQ(term->waitExit(), 0);
    EXPECT_TRUE(cooked());
    EXPECT_FALSE(term->altScreen());
}

TEST_F(ShortTerminal, TheNoticeAsksNothingOnceTheTerminalIsLargeEnough) {
    start(80, 23);
    ASSERT_TRUE(term->waitFor("Esc, then Y quits")) << term->screenText();
    term->send(kEsc);
    ASSERT_TRUE(term->waitFor("quit Morvane (Y/N)?")) << term->screenText();
    term->resize(80, 24);
    ASSERT_TRUE(menuShown());
    term->send("y");  // the question went with the notice: no key of the menu quits
    // Gives the program time to act on the "y". Without it the bar check could pass on the screen
    // drawn before the key was read.
    term->pump(300);
    EXPECT_TRUE(barOn(7));
    term->send(kEsc);
    ASSERT_TRUE(term->waitFor("Are you sure you want to exit this program (Y/N)?"));
    term->send("y");
    EXPECT_EQ(term->waitExit(), 0);
}

}  // namespace
}  // namespace mv::test
