// The built program in a pseudo-terminal: load a BMP, save it as BIN, then as
// BIN and ASM with the built-in program and with a template, through the menu,
// and compare the files with what the same steps give on the simulated PC.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "export/Export.h"
#include "import/Import.h"
#include "tests/export_helpers.h"
#include "tests/support/PtyTerminal.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

// The last test traces these marks into tpl.asm: with an empty description, the name tpl and the
// answer 7, ~d becomes No description, ~f tpl, ~s 1920 and ~? 7. The text after ~? is both the
// question shown and kept in the output.
const char kTemplateBody[] = "; ~d for ~f\r\n  dc.w ~s,~?Delay'\r\n";

// The working folder of one run: a copy of the program, the picture and one template. The launcher
// script goes to a folder of its own. program is built from folder, so it has to stay declared
// after it.
struct Desk {
    TempFolder folder;
    TempFolder launcher;
    std::string program = folder / "morvane";

    Desk() {
        writeBytes(program, fileBytes(MV_BINARY));
        writeBytes(folder / "pic.bmp", readHostFile(std::string(MV_BMPSUITE) + "/g/pal8gs.bmp"),
                   0644);
        std::filesystem::create_directory(folder / "template");
        writeBytes(folder / "template/demo.mvt", asBytes("Morvane Template\r\nDemo template\r\n"),
                   0644);
        // The three bodies hold the same text, so the expected tpl.asm does not depend on which of
        // them the program reads.
        for (const char* body : {"template/demo.mv1", "template/DEMO.MV2", "template/demo.mv3"})
            writeBytes(folder / body, asBytes(kTemplateBody), 0644);
    }
};

// From the start to the menu with pic.bmp loaded (row 10).
::testing::AssertionResult loadThePicture(PtyTerminal& term) {
    // Each key waits for the screen it belongs to. A failure returns the screen's text, and the
    // caller's ASSERT_TRUE then ends the test.
    if (!term.waitFor("Change Configuration"))
        return ::testing::AssertionFailure() << "no menu:\n" << term.screenText();
    term.send(kEnter);
    if (!term.waitFor("Enter Input-filename"))
        return ::testing::AssertionFailure() << "no name box:\n" << term.screenText();
    // Names are typed without an extension: pic finds pic.bmp here, and out gives out.bin later.
    term.send("pic\r");
    if (!term.waitFor("127x 64"))
        return ::testing::AssertionFailure() << "no picture:\n" << term.screenText();
    return ::testing::AssertionSuccess();
}

TEST(ExportEndToEnd, AFifoAsTheOutputNameGivesTheAlertAndTheProgramGoesOn) {
    if (!canIsolate()) GTEST_SKIP() << "no mount namespace for a private /dev (needs unshare -m)";
    Desk d;
    // The FIFO must carry the full name that typing out leads to, and must be there before the
    // save. A plain blocking open for writing would hang on it, as nothing reads the other end.
    ASSERT_EQ(::mkfifo((d.folder / "out.bin").c_str(), 0644), 0);
    Launch l;
    l.program = d.program;
    PtyTerminal term(writeLauncher(d.launcher.path(), l), d.folder.path());
    ASSERT_TRUE(loadThePicture(term));
    term.send(kDown + kDown + kEnter);  // row 11
    ASSERT_TRUE(term.waitFor("Enter Output-filename")) << term.screenText();
    term.send("out\r");
    ASSERT_TRUE(term.waitFor("Couldn't create the file: out.bin (Not a regular file) !"))
        << term.screenText();
    term.send(kEnter);
    ASSERT_TRUE(term.waitFor("Change Configuration")) << term.screenText();
    term.send(kEnter);  // row 11 again, to a regular file: the picture is still there
    ASSERT_TRUE(term.waitFor("Enter Output-filename")) << term.screenText();
    term.send("fine\r");
    EXPECT_TRUE(term.waitUntil([&] { return std::filesystem::exists(d.folder / "fine.bin"); }))
        << term.screenText();
}

TEST(ExportEndToEnd, SavesBinAndAsmThroughTheMenu) {
    if (!canIsolate()) GTEST_SKIP() << "no mount namespace for a private /dev (needs unshare -m)";
    Desk d;
    Launch l;
    l.program = d.program;
    PtyTerminal term(writeLauncher(d.launcher.path(), l), d.folder.path());
    // A file exists from its creation on, before its last byte is written, so the menu's text is
    // awaited as well.
    auto fileReady = [&](const std::string& name) {
        return term.waitUntil([&] { return std::filesystem::exists(d.folder / name); }) &&
               term.waitFor("Change Configuration");
    };
    ASSERT_TRUE(loadThePicture(term));

    term.send(kDown + kDown + kEnter);  // row 11
    ASSERT_TRUE(term.waitFor("Enter Output-filename")) << term.screenText();
    term.send("out\r");
    ASSERT_TRUE(fileReady("out.bin")) << term.screenText();

    // The cursor stays on the row used last, so one step down from row 11 is enough, and the next
    // save needs Enter alone.
    term.send(kDown + kEnter);  // row 12, built-in program
    ASSERT_TRUE(term.waitFor("Enter Output-filename")) << term.screenText();
    term.send("both\r");
    ASSERT_TRUE(term.waitFor("Description :")) << term.screenText();
    term.send("Hello\r");
    ASSERT_TRUE(term.waitFor("Select Template")) << term.screenText();
    ASSERT_TRUE(term.waitFor("Demo template")) << term.screenText();
    // The first entry of the list is the built-in program; the demo template is one step below it.
    term.send(kEnter);
    ASSERT_TRUE(fileReady("both.asm")) << term.screenText();

    term.send(kEnter);  // row 12 again, with the template and its question
    ASSERT_TRUE(term.waitFor("Enter Output-filename")) << term.screenText();
    term.send("tpl\r");
    ASSERT_TRUE(term.waitFor("Description :")) << term.screenText();
    // An empty description is accepted and turns into No description in the file.
    term.send("\r");
    ASSERT_TRUE(term.waitFor("Select Template")) << term.screenText();
    term.send(kDown + kEnter);
    ASSERT_TRUE(term.waitFor("Delay?")) << term.screenText();
    term.send("7\r");
    ASSERT_TRUE(fileReady("tpl.asm")) << term.screenText();

    // The program is left to end before its files are read and compared.
    term.send(kEsc);
    ASSERT_TRUE(term.waitFor("Quit Morvane")) << term.screenText();
    term.send("y");
    EXPECT_EQ(term.waitExit(), 0);

    // The same steps on the simulated PC.
    SimApp s;
    // Both sides start from the same picture bytes. The terminal run left the configuration
    // untouched, so the comparison relies on the simulated settings matching the program's
    // defaults, compression included.
    s.pc.files.put("pic.bmp", readHostFile(d.folder / "pic.bmp"));
    ASSERT_EQ(importBmp(s.app.pc.files, "pic", s.app.picture, s.app.levels), "OK");
    s.app.picture.isEmpty = false;
    ASSERT_EQ(writeBinFile(s.app.pc.files, "out", levelImageOfApp(s.app), true,
                           s.app.settings.useOneLineCompression != 0),
              "OK");
    // The null template selects the built-in program, as the first list entry did.
    ASSERT_EQ(generateAsmFile(s.app.pc.files, s.app.picture, "both", true, "Hello", "", nullptr),
              "OK");

    const std::vector<std::uint8_t> bin = readHostFile(d.folder / "out.bin");
    // The header check below takes nine bytes, and a shorter file would send its iterator past the
    // end.
    ASSERT_GE(bin.size(), 9u);
    // The index of the last plane, one less than the number of planes: 2 levels give 0, 4 give 1,
    // and any other count gives 2.
    const int lastPlane = s.app.picture.levelCount == 2 ? 0 : s.app.picture.levelCount == 4 ? 1 : 2;
    // The header is spelled out by hand, so a mistake shared by the program and the simulated
    // writer still shows.
    EXPECT_TRUE(bytesEqual({bin.begin(), bin.begin() + 9},
                           bytesOf({0x4D, 0x56, 2, 1, lastPlane, 127, 30, 64, 2})));
    EXPECT_TRUE(bytesEqual(bin, s.pc.files.bytes("out.bin")));
    // Saving with ASM writes a BIN too. It must equal out.bin, whichever template was chosen.
    EXPECT_TRUE(bytesEqual(readHostFile(d.folder / "both.bin"), bin));
    EXPECT_TRUE(bytesEqual(readHostFile(d.folder / "tpl.bin"), bin));
    EXPECT_TRUE(bytesEqual(readHostFile(d.folder / "both.asm"), s.pc.files.bytes("both.asm")));
    // The version is part of the expected text, so a new version number has to be entered here
    // too.
    const std::string header = ";" + std::string(63, '*') +
                               "\r\n; Generated by Morvane v0.2.4\r\n;" + std::string(63, '*') +
                               "\r\n\r\n";
    // The simulated side never runs the template, so its result is written out here.
    EXPECT_TRUE(
        bytesEqual(readHostFile(d.folder / "tpl.asm"),
                   asBytes(header + "; No description for tpl\r\n  dc.w 1920,7Delay'\r\n")));
}

}  // namespace
}  // namespace mv::test
