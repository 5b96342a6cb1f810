// The built program in a pseudo-terminal loads pictures through the menu: a
// suite BMP found by a name typed without its lower-case extension, a missing
// one, and a RAW file with its size typed. It runs with a private /dev, so it
// never sees the machine's ports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/PictureWriter.h"
#include "tests/support/PtyTerminal.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

::testing::AssertionResult statusIs(PtyTerminal& term, const std::string& status) {
    if (term.waitForAt(44, 21, status)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status line is not \"" << status << "\":\n"
                                         << term.screenText();
}

::testing::AssertionResult shows(PtyTerminal& term, const std::string& text) {
    if (term.waitFor(text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" not shown:\n" << term.screenText();
}

// Opens a load command with `keys` and types `name` into its file-name box.
::testing::AssertionResult typeName(PtyTerminal& term, const std::string& keys,
                                    const std::string& name) {
    term.send(keys);
    ::testing::AssertionResult asked = shows(term, "Enter Input-filename");
    if (asked) term.send(name + kEnter);
    return asked;
}

TEST(EndToEndImport, APictureThatCannotBeOpenedSaysWhy) {
    if (!canIsolate() || ::geteuid() != 0) GTEST_SKIP() << "needs root to start as nobody";
    TempFolder work;
    TempFolder launcher;
    std::filesystem::copy_file(std::string(MV_BMPSUITE) + "/g/pal8.bmp", work / "locked.bmp");
    ::chmod((work / "locked.bmp").c_str(), 0);
    // A program copy of nobody's own, so that it starts without a settings alert.
    writeBytes(work / "morvane", fileBytes(MV_BINARY));
    ASSERT_EQ(::chown((work / "morvane").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(work.path().c_str(), 65534, 65534), 0);
    Launch launch;
    launch.program = work / "morvane";
    launch.asNobody = true;  // root would read it anyway
    PtyTerminal term(writeLauncher(launcher.path(), launch), work.path());
    ASSERT_TRUE(statusIs(term, " Planes: 2 - Mem: Empty   ")) << term.screenText();
    ASSERT_TRUE(typeName(term, kEnter, "locked"));
    EXPECT_TRUE(shows(term, "ERROR: Reading BMP-file"));
    EXPECT_TRUE(shows(term, "Can't read file: Permission denied")) << term.screenText();
}

TEST(EndToEndImport, LoadsThroughTheMenuAndShowsTheStatus) {
    if (!canIsolate()) GTEST_SKIP() << "no mount namespace for a private /dev";
    TempFolder work;
    TempFolder launcher;
    std::filesystem::copy_file(std::string(MV_BMPSUITE) + "/g/pal8.bmp", work / "pic.bmp");
    writeBytes(work / "flat.RAW", std::vector<std::uint8_t>(40 * 25, 128), 0644);
    Launch launch;
    launch.program = MV_BINARY;
    PtyTerminal term(writeLauncher(launcher.path(), launch), work.path());

    ASSERT_TRUE(statusIs(term, " Planes: 2 - Mem: Empty   "));
    ASSERT_TRUE(typeName(term, kEnter, "pic"));
    EXPECT_TRUE(statusIs(term, " Planes: 3 - Mem: 127x 64"));

    ASSERT_TRUE(typeName(term, kEnter, "nothere"));
    EXPECT_TRUE(shows(term, "ERROR: Reading BMP-file"));
    EXPECT_TRUE(shows(term, "File doesn't exist !"));
    term.send(" ");
    EXPECT_TRUE(statusIs(term, " Planes: 3 - Mem: Empty   "));

    ASSERT_TRUE(typeName(term, kDown + kEnter, "flat"));
    ASSERT_TRUE(shows(term, "Enter Width of picture (240):"));
    term.send("40" + kEnter);
    ASSERT_TRUE(shows(term, "Enter Height of picture (128):"));
    term.send("25" + kEnter);
    EXPECT_TRUE(statusIs(term, " Planes: 3 - Mem:  40x 25"));

    term.send(kEsc);
    ASSERT_TRUE(shows(term, "Are you sure you want to exit this program (Y/N)?"));
    term.send("y");
    EXPECT_EQ(term.waitExit(), 0);
}

// Pictures the exact reader does not take, through the imaging libraries: a PNG
// that fits, a photo-sized JPEG that is shrunk (the row under the status says
// from what size), and a cut PNG that gives its alert while the program goes on.
TEST(EndToEndImport, LibraryPicturesThroughTheMenu) {
    if (!canIsolate()) GTEST_SKIP() << "no mount namespace for a private /dev";
    TempFolder work;
    TempFolder launcher;
    writeBytes(work / "Small.png", writePng(verticalGradient(120, 60)), 0644);
    JpegOptions photo;
    photo.quality = 85;
    writeBytes(work / "photo.JPG", writeJpeg(plasma(4000, 3000), photo), 0644);
    std::vector<std::uint8_t> cut = writePng(plasma(200, 100));
    ASSERT_GT(cut.size(), 2000u);
    cut.resize(2000);
    writeBytes(work / "cut.png", cut, 0644);
    Launch launch;
    launch.program = MV_BINARY;
    PtyTerminal term(writeLauncher(launcher.path(), launch), work.path());

    ASSERT_TRUE(statusIs(term, " Planes: 2 - Mem: Empty   "));
    ASSERT_TRUE(typeName(term, kEnter, "small"));
    EXPECT_TRUE(statusIs(term, " Planes: 3 - Mem: 120x 60"));

    ASSERT_TRUE(typeName(term, kEnter, "photo"));
    EXPECT_TRUE(statusIs(term, " Planes: 3 - Mem: 171x128"));
    EXPECT_TRUE(term.waitForAt(45, 22, "Scaled from 4000x3000")) << term.screenText();

    ASSERT_TRUE(typeName(term, kEnter, "cut.png"));
    EXPECT_TRUE(shows(term, "ERROR: Reading picture"));
    EXPECT_TRUE(shows(term, "PNG: "));
    term.send(" ");
    EXPECT_TRUE(statusIs(term, " Planes: 3 - Mem: Empty   "));
    EXPECT_FALSE(term.waitForAt(45, 22, "Scaled", 200)) << term.screenText();

    term.send(kEsc);
    ASSERT_TRUE(shows(term, "Are you sure you want to exit this program (Y/N)?"));
    term.send("y");
    EXPECT_EQ(term.waitExit(), 0);
}

}  // namespace
}  // namespace mv::test
