// The built program, copied into a folder of its own: settings changed in the
// dialog end up in its file and come back at the next start; a copy that
// cannot be rewritten refuses to start. Each copy runs with a private /dev that
// holds only pseudo-terminals, so it never sees the machine's ports.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "platform/real/files/RealProgramFile.h"
#include "tests/support/PtyTerminal.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// A copy of the program with two serial ports (pseudo-terminals as ttyS0 and
// ttyUSB0, so COM1 and COM2) and compile/fargo.bat in its folder.
struct CopiedProgram {
    TempFolder folder;    // the program and its working folder
    TempFolder launcher;  // run.sh and its staging folder
    Pty com1;
    Pty com2;
    // Members are initialised in the order they are declared, so `folder` has to stay above this
    // one.
    std::string program = folder / "morvane";
    // What the file must still equal outside the settings. A case that alters the copy on purpose
    // has to update this too.
    std::vector<std::uint8_t> original = fileBytes(MV_BINARY);
    std::uint64_t settingsAt = 0;

    CopiedProgram() {
        writeBytes(program, original);
        std::filesystem::create_directory(folder / "compile");
        writeBytes(folder / "compile/fargo.bat", {'@', 'r', 'e', 'm', '\r', '\n'}, 0644);
        // The offset is looked up in the built program and holds for the copy as well, since both
        // have the same bytes. SetUp rejects an offset of 0.
        settingsAt = sectionOf(MV_BINARY, real::kSettingsSection).value_or(ElfSection{}).offset;
    }

    // Writes the script that starts the copy and returns its path. One script can serve several
    // sessions, one after the other, as long as this object and its two pseudo-terminals live.
    std::string launch(bool asNobody = false) {
        Launch l;
        l.program = program;
        l.asNobody = asNobody;
        l.devices = {{"ttyS0", com1.device()}, {"ttyUSB0", com2.device()}};
        return writeLauncher(launcher.path(), l);
    }

    // The file equals the copy but for the settings bytes, which begin with `leading` and
    // hold the fresh values after them.
    ::testing::AssertionResult holds(std::initializer_list<std::uint8_t> leading) const {
        // With {5, 1, 0, 0} the first four bytes must be 5, 1, 0, 0 and the rest fresh. As the
        // tests use them, byte 0 is the port (0 LPT1, 5 COM2), 1 compression, 2 one-line, 3
        // auto-compile, 5 the calculator, 6 the viewer and 7 the gray method. `leading` must not
        // be longer than the block, as the copy has no bounds check.
        SettingsBytes expected{};
        std::copy(std::begin(kFreshSettings), std::end(kFreshSettings), expected.begin());
        std::copy(leading.begin(), leading.end(), expected.begin());
        // The file is read anew at each call, so a test can check a store while the program is
        // still running.
        std::vector<std::uint8_t> now = fileBytes(program);
        // Equal sizes are settled first, because the loop uses one index for both files.
        if (now.size() != original.size()) {
            return ::testing::AssertionFailure()
                   << "size " << now.size() << ", was " << original.size();
        }
        for (std::size_t i = 0; i < now.size(); ++i) {
            bool inBlock = i >= settingsAt && i < settingsAt + kSettingsBytes;
            if (inBlock && now[i] != expected[i - settingsAt]) {
                return ::testing::AssertionFailure()
                       << "settings byte " << i - settingsAt << " is " << int(now[i])
                       << ", expected " << int(expected[i - settingsAt]);
            }
            if (!inBlock && now[i] != original[i]) {
                return ::testing::AssertionFailure()
                       << "byte " << i << " outside the settings changed";
            }
        }
        return ::testing::AssertionSuccess();
    }
};

// Both texts are four cells wide, so a "Yes" that was not fully overwritten by "No" is noticed.
const char* yesNo(std::uint8_t flag) {
    return flag ? "Yes " : "No  ";
}

// One run of the program in a pseudo-terminal.
struct Session {
    PtyTerminal term;
    Session(const std::string& launcher, const std::string& cwd) : term(launcher, cwd) {}

    ::testing::AssertionResult openDialog() {
        if (!term.waitForAt(30, 19, "Change Configuration")) {
            return ::testing::AssertionFailure() << "no main menu:\n" << term.screenText();
        }
        // The menu opens on its first row, and separators are skipped, so eight Downs bring the
        // bar from row 8 to row 19.
        for (int i = 0; i < 8; ++i) term.send(kDown);
        term.send(kEnter);
        if (!term.waitForAt(30, 9, "Morvane Configuration")) {
            return ::testing::AssertionFailure() << "no configuration list:\n" << term.screenText();
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult shows(const char* port, std::uint8_t compression,
                                     std::uint8_t oneLine, std::uint8_t autoCompile,
                                     const char* calculator = "TI-92", std::uint8_t viewer = 0,
                                     const std::string& gray = "Average") {
        // Each label is padded on the left to 26 characters, so the values start in the same
        // column.
        const std::string lines[8] = {
            std::string("            GlimTAP port: ") + port,
            std::string("         Use Compression: ") + yesNo(compression),
            std::string("Use One-Line Compression: ") + yesNo(oneLine),
            std::string("            Auto-Compile: ") + yesNo(autoCompile),
            std::string("              Calculator: ") + calculator,
            std::string("       Send Viewer Along: ") + yesNo(viewer),
            std::string("          Colour to Gray: ") + gray,
            std::string("        Calculator Grays: Even"),
        };
        // Centred as wide as the longest value makes the lines.
        const int width =
            26 + static_cast<int>(std::max(
                     {std::strlen(port), std::strlen(calculator), std::size_t{4}, gray.size()}));
        // The start column moves with the longest value. "Average" has 7 characters, so the width
        // is 33 and the lines start at 40 - 16 = 24. "Luminance" has 9, which gives 35 and column
        // 23. The four in the maximum stands for the yes/no texts and "Even".
        for (int i = 0; i < 8; ++i) {
            if (!term.waitForAt(40 - width / 2, 11 + i, lines[i])) {
                return ::testing::AssertionFailure()
                       << "row " << 11 + i << " is not \"" << lines[i] << "\":\n"
                       << term.screenText();
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Up or Down `moves` times in a nested list whose title shows, then Enter.
    ::testing::AssertionResult choose(const std::string& title, const std::string& move,
                                      int moves) {
        // Enter opens the list of the line the dialog stands on, so the caller must have moved
        // there first. With `moves` at 0 the entry that is already highlighted is taken again.
        term.send(kEnter);
        if (!term.waitFor(title)) {
            return ::testing::AssertionFailure() << "no list \"" << title << "\":\n"
                                                 << term.screenText();
        }
        for (int i = 0; i < moves; ++i) term.send(move);
        term.send(kEnter);
        // Returning only when the title is gone keeps the caller's next keys out of the list. The
        // title must therefore not occur in the dialog itself: "Use Compression?" works because
        // the dialog's line has a colon in place of the question mark.
        if (!term.waitUntil([&] { return term.screenText().find(title) == std::string::npos; })) {
            return ::testing::AssertionFailure() << "the list stayed";
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult quit() {
        term.send(kEsc);
        // The second Esc is meant for the main menu, so it waits until the dialog has closed.
        if (!term.waitUntil([&] {
                return term.screenText().find("Morvane Configuration") == std::string::npos;
            })) {
            return ::testing::AssertionFailure() << "Esc did not leave the dialog";
        }
        term.send(kEsc);
        if (!term.waitFor("Quit Morvane")) return ::testing::AssertionFailure() << "no quit box";
        term.send("y");
        int code = term.waitExit();
        if (code != 0) return ::testing::AssertionFailure() << "exit code " << code;
        return ::testing::AssertionSuccess();
    }
};

class SettingsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!canIsolate()) GTEST_SKIP() << "no mount namespace for a private /dev";
        // Offset 0 is where the ELF header lies, so it can only mean that the settings section was
        // not found.
        ASSERT_GT(copy.settingsAt, 0u);
    }
    // GoogleTest builds a new fixture for each test, so no test sees settings stored by another.
    CopiedProgram copy;
};

TEST_F(SettingsEndToEnd, ChoicesAreStoredAtOnceAndShownAtTheNextStart) {
    // Four runs share this script and the copy. Each Session ends with its block, so the next one
    // can learn the settings only from the file.
    std::string launcher = copy.launch();
    {
        Session s(launcher, copy.folder.path());
        ASSERT_TRUE(s.openDialog());
        EXPECT_TRUE(s.shows("LPT1", 1, 0, 0));
        // No parallel port here, so the list opens on COM1; Down picks COM2.
        ASSERT_TRUE(s.choose("Select Port", kDown, 1));
        EXPECT_TRUE(s.shows("COM2", 1, 0, 0));
        // The program is still running here, so the choice was stored when it was made and not at
        // exit.
        EXPECT_TRUE(copy.holds({5, 1, 0, 0}));
        s.term.send(kDown);
        ASSERT_TRUE(s.choose("Use Compression?", kDown, 1));
        EXPECT_TRUE(s.shows("COM2", 0, 0, 0));
        EXPECT_TRUE(copy.holds({5, 0, 0, 0}));
        s.term.send(kDown + kDown);
        // Yes stands above No in these lists and the list opens on the current value, so Up turns
        // a No into a Yes.
        ASSERT_TRUE(s.choose("Auto compile?", kUp, 1));
        EXPECT_TRUE(s.shows("COM2", 0, 0, 1));
        EXPECT_TRUE(copy.holds({5, 0, 0, 1}));
        s.term.send(kDown + kDown + kDown);
        ASSERT_TRUE(s.choose("How Colours Become Gray", kDown, 1));
        EXPECT_TRUE(s.shows("COM2", 0, 0, 1, "TI-92", 0, "Luminance"));
        EXPECT_TRUE(copy.holds({5, 0, 0, 1, 0, 0, 0, 1}));
        EXPECT_TRUE(s.quit());
    }
    {
        Session s(launcher, copy.folder.path());
        ASSERT_TRUE(s.openDialog());
        EXPECT_TRUE(s.shows("COM2", 0, 0, 1, "TI-92", 0, "Luminance"));
        s.term.send(kDown + kDown);
        ASSERT_TRUE(s.choose("Use One-Line Compression?", kUp, 1));
        // Compression was off before this choice. Switching one-line compression on switches it on
        // as well, both on the screen and in byte 1.
        EXPECT_TRUE(s.shows("COM2", 1, 1, 1, "TI-92", 0, "Luminance"));
        EXPECT_TRUE(copy.holds({5, 1, 1, 1, 0, 0, 0, 1}));
        s.term.send(kDown + kDown + kDown + kDown);
        ASSERT_TRUE(s.choose("How Colours Become Gray", kUp, 1));
        EXPECT_TRUE(s.shows("COM2", 1, 1, 1));
        EXPECT_TRUE(copy.holds({5, 1, 1, 1, 0, 0, 0, 0}));
        EXPECT_TRUE(s.quit());
    }
    // The folder's names in other letter cases still count; without the file
    // auto-compile falls back to No.
    std::filesystem::rename(copy.folder / "compile/fargo.bat", copy.folder / "compile/FARGO.BAT");
    std::filesystem::rename(copy.folder / "compile", copy.folder / "COMPILE");
    {
        Session s(launcher, copy.folder.path());
        ASSERT_TRUE(s.openDialog());
        EXPECT_TRUE(s.shows("COM2", 1, 1, 1));
        s.term.send(kUp);  // no wrap: stays on line 1
        s.term.send(kDown + kDown + kDown);
        // No move, so Yes is chosen again. It stays because the batch file is found under its
        // upper-case name.
        ASSERT_TRUE(s.choose("Auto compile?", kUp, 0));
        EXPECT_TRUE(s.shows("COM2", 1, 1, 1));
        // The file vanishes while the program runs. The same choice now ends in No, which shows
        // that the look-up happens at each choice and not just at the start.
        std::filesystem::remove(copy.folder / "COMPILE/FARGO.BAT");
        ASSERT_TRUE(s.choose("Auto compile?", kUp, 0));
        EXPECT_TRUE(s.shows("COM2", 1, 1, 0));
        EXPECT_TRUE(copy.holds({5, 1, 1, 0}));
        s.term.send(kDown);
        // Three entries below TI-92 is TI-89, stored as 3 in byte 5.
        ASSERT_TRUE(s.choose("Select Calculator", kDown, 3));
        EXPECT_TRUE(s.shows("COM2", 1, 1, 0, "TI-89"));
        EXPECT_TRUE(copy.holds({5, 1, 1, 0, 0, 3}));
        s.term.send(kDown);
        ASSERT_TRUE(s.choose("Send the calculator viewer along?", kUp, 1));
        EXPECT_TRUE(s.shows("COM2", 1, 1, 0, "TI-89", 1));
        EXPECT_TRUE(copy.holds({5, 1, 1, 0, 0, 3, 1}));
        EXPECT_TRUE(s.quit());
    }
    {
        Session s(launcher, copy.folder.path());
        ASSERT_TRUE(s.openDialog());
        EXPECT_TRUE(s.shows("COM2", 1, 1, 0, "TI-89", 1));
        EXPECT_TRUE(s.quit());
    }
    // A store must leave no helper file behind in the program's folder.
    EXPECT_EQ(namesIn(copy.folder.path()), (std::vector<std::string>{"COMPILE", "morvane"}));
}

TEST_F(SettingsEndToEnd, AStoreThatCannotBeDoneEndsWithTheReadOnlyLineAfterTheScreenIsBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the copy as nobody";
    // The folder is writable when the program starts and stops being so before the choice.
    ::chmod(copy.folder.path().c_str(), 0777);
    ::chmod(copy.program.c_str(), 0777);
    // The copy starts as nobody while both the file and the folder are open to everyone, so the
    // check at the start passes.
    Session s(copy.launch(true), copy.folder.path());
    ASSERT_TRUE(s.openDialog());
    ::chmod(copy.folder.path().c_str(), 0755);
    // The file itself stays writable; only the folder has been closed. That is enough to make the
    // store fail, so storing needs write access to the folder too.
    s.term.send(kDown);
    s.term.send(kEnter);
    ASSERT_TRUE(s.term.waitFor("Use Compression?"));
    s.term.send(kDown + kEnter);
    EXPECT_EQ(s.term.waitExit(), 255);
    // The path in the message is the resolved one, so it is compared in canonical form in case the
    // temporary folder is reached through a link.
    std::string line =
        "Error: \a" + std::filesystem::canonical(copy.program).string() + " is Read-Only !";
    // The raw output is searched and not the screen, because the bell character leaves no cell
    // behind.
    EXPECT_NE(s.term.output().find(line), std::string::npos) << s.term.output();
    EXPECT_FALSE(s.term.altScreen()) << "the terminal was not put back";
    // These are the fresh values: the failed choice must not have reached the file, not even in
    // part.
    EXPECT_TRUE(copy.holds({0, 1, 0, 0}));
    EXPECT_EQ(namesIn(copy.folder.path()), (std::vector<std::string>{"compile", "morvane"}));
}

TEST_F(SettingsEndToEnd, AStoreByRootKeepsTheAclThatLetsAnotherUserStoreToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to store for another user";
    const std::vector<std::uint8_t> acl = aclLettingNobodyWrite();
    // Both need the entry, since a store by nobody has to write to the folder as well as the file.
    for (const std::string& path : {copy.program, copy.folder.path()}) {
        ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
            << path << ": " << std::strerror(errno);
    }
    // Gives the raw bytes of the list, or an empty vector when it cannot be read.
    auto aclOfProgram = [&] {
        std::vector<std::uint8_t> value(4096);
        ssize_t n =
            ::getxattr(copy.program.c_str(), "system.posix_acl_access", value.data(), value.size());
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return value;
    };
    const std::vector<std::uint8_t> before = aclOfProgram();
    // Without this, a list that could not be read before or after would compare as equal.
    ASSERT_FALSE(before.empty());
    {
        Session s(copy.launch(), copy.folder.path());
        ASSERT_TRUE(s.openDialog());
        s.term.send(kDown);
        ASSERT_TRUE(s.choose("Use Compression?", kDown, 1));
        EXPECT_TRUE(copy.holds({0, 0, 0, 0}));
        EXPECT_TRUE(s.quit());
    }
    // A file that is replaced by a new one does not keep its access list by itself, so a store has
    // to carry it over.
    EXPECT_EQ(aclOfProgram(), before);
    {
        // Comparing the bytes is not the whole proof: here the other user really starts the copy
        // and stores, turning compression back on.
        Session s(copy.launch(true), copy.folder.path());
        ASSERT_TRUE(s.openDialog()) << "nobody may no longer store";
        s.term.send(kDown);
        ASSERT_TRUE(s.choose("Use Compression?", kUp, 1));
        EXPECT_TRUE(copy.holds({0, 1, 0, 0}));
        EXPECT_TRUE(s.quit());
    }
    EXPECT_EQ(aclOfProgram(), before);
}

struct RefusedStart {
    const char* name;
    // Set where the copy must run as nobody, since permission bits do not stop root.
    bool needsRoot;
    // Runs before the launcher is written, so it may change the copy on disk as well as how it is
    // started.
    std::function<void(CopiedProgram&, Launch&)> prepare;
    int exitCode;
    // The end of the error line, after the path of the program.
    const char* lineEnd;
};

void PrintTo(const RefusedStart& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<RefusedStart>& refusedStarts() {
    static const std::vector<RefusedStart> cases = {
        {"file read-only for its user", true,
         [](CopiedProgram& c, Launch& l) {
             ::chmod(c.folder.path().c_str(), 0777);
             ::chmod(c.program.c_str(), 0555);
             // The open folder would let nobody replace the file, but a file without write
             // permission must still be refused.
             l.asNobody = true;
         },
         255, " is Read-Only !"},
        {"folder read-only for its user", true,
         [](CopiedProgram& c, Launch& l) {
             ::chmod(c.program.c_str(), 0777);
             // Here it is the other way round: the file is open to everyone and the folder keeps
             // the mode it was created with.
             l.asNobody = true;
         },
         255, " is Read-Only !"},
        {"file of another user in a sticky folder", true,
         [](CopiedProgram& c, Launch& l) {
             ::chmod(c.folder.path().c_str(), 01777);
             ::chmod(c.program.c_str(), 0777);
             // In a sticky folder everyone may create files, but only the owner of a file or of
             // the folder may rename or remove it. So nobody cannot replace root's file although
             // all the mode bits allow writing.
             l.asNobody = true;
         },
         255, " is Read-Only !"},
        {"folder on a read-only mount", false,
         [](CopiedProgram&, Launch& l) { l.readOnlyFolder = true; }, 255, " is Read-Only !"},
        {"settings block renamed", false,
         [](CopiedProgram& c, Launch&) {
             // Point the settings section's name at the name of the section before it.
             std::vector<std::uint8_t> bytes = c.original;
             auto settings = sectionOf(MV_BINARY, real::kSettingsSection);
             ASSERT_TRUE(settings.has_value());
             std::uint64_t shoff = 0;
             std::memcpy(&shoff, bytes.data() + 0x28, 8);  // e_shoff of an ELF64 header
             // A section header of ELF64 takes 64 bytes, so the header with index 20 would start
             // 1280 bytes into the table.
             std::size_t entry = shoff + std::size_t(settings->index) * 64;
             // The name is stored as a four-byte offset into a table of names at the start of the
             // header. Copying it from the header before leaves the section's data in place but
             // makes it impossible to find by name. There is always a header before, because index
             // 0 is reserved for the empty section.
             std::memcpy(bytes.data() + entry, bytes.data() + entry - 64, 4);  // sh_name
             writeBytes(c.program, bytes);
             // The damaged bytes become the reference, so the test can still check that the
             // refused start changed nothing.
             c.original = bytes;
         },
         254, " is damaged (no single settings block) !"},
    };
    return cases;
}

class RefusedStartEndToEnd : public SettingsEndToEnd,
                             public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(RefusedStartEndToEnd, ACopyThatCannotKeepItsSettingsDoesNotStart) {
    const RefusedStart& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to start the copy as nobody";
    Launch launch;
    launch.program = copy.program;
    // Must come before writeLauncher, which turns the launch settings into the script.
    c.prepare(copy, launch);
    std::string launcher = writeLauncher(copy.launcher.path(), launch);
    Finished run = runCaptured(launcher, copy.folder.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    std::string line = "Error: \a" + std::filesystem::canonical(copy.program).string() + c.lineEnd;
    EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    // Every screen command begins with an escape character, so its absence shows that the refusal
    // came before the screen was set up.
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "something was drawn";
    EXPECT_TRUE(fileBytes(copy.program) == copy.original) << "the file changed";
    // The check at the start may try out the folder, but nothing of it may remain.
    EXPECT_EQ(namesIn(copy.folder.path()), (std::vector<std::string>{"compile", "morvane"}));
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedStartEndToEnd, ::testing::ValuesIn(refusedStarts()),
                         NamedByPrint{});

}  // namespace
}  // namespace mv::test
