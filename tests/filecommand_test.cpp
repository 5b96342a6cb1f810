#include "tests/support/Support.h"

namespace mv::test {
namespace {

FileCommandShape loadShape() {
    return {false,
            "",
            "Enter Input-filename",
            ".BMP",
            "Importing BMP !",
            "Converting Bitmap to Grayscale.....",
            "ERROR: Reading BMP-file",
            {".bmp", ".png"},
            {}};
}

FileCommandShape saveShape() {
    return {true,
            "ERROR: Exporting BIN",
            "Enter Output-filename",
            ".BIN",
            "Exporting BIN !",
            "Converting Picture to BIN.....",
            "ERROR: Writing BIN-file",
            {},
            {}};
}

struct Seen {
    int calls = 0;
    Text name;
    bool emptyDuringWork = false;
    bool progressShown = false;
};

FileOperation recording(SimApp& s, Seen& seen, ResultText result) {
    return [&s, &seen, result](const Text& name) {
        ++seen.calls;
        seen.name = name;
        seen.emptyDuringWork = s.app.picture.isEmpty;
        seen.progressShown = rowHolds(s.screen(), 33, 11, "Importing BMP !") ||
                             rowHolds(s.screen(), 33, 11, "Exporting BIN !");
        return result;
    };
}

TEST(FileCommand, CancelledOrEmptyNameRunsNothing) {
    for (const std::string keys : {"\x1b", "ab\x1b", "\r"}) {
        SimApp s;
        s.app.picture.isEmpty = false;
        TextPage before = s.screen().page();
        Seen seen;
        s.keys().type(keys);
        EXPECT_FALSE(runFileCommand(s.app, loadShape(), {}, recording(s, seen, "OK")));
        EXPECT_EQ(seen.calls, 0);
        EXPECT_FALSE(s.app.picture.isEmpty) << "a cancelled load keeps the picture";
        EXPECT_EQ(s.screen().page(), before);
        EXPECT_TRUE(s.pc.speaker.tones.empty());
    }
}

TEST(FileCommand, SuccessfulLoadMarksThePictureHeld) {
    SimApp s;
    Seen seen;
    s.keys().type("cat\r");
    auto name = runFileCommand(s.app, loadShape(), {}, recording(s, seen, "OK"));
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "cat");
    EXPECT_EQ(seen.name, "cat");
    EXPECT_TRUE(seen.emptyDuringWork);
    EXPECT_TRUE(seen.progressShown);
    EXPECT_FALSE(s.app.picture.isEmpty);
    EXPECT_TRUE(s.app.ui.stack.copies.empty());
}

TEST(FileCommand, TabCompletesFromThePictureFilesOfTheFolder) {
    struct Case {
        const char* what;
        std::string keys;
        std::string name;  // what the operation is given
    };
    const Case cases[] = {
        {"first match, any letter case", "lo\t\r", "LOGO.BMP"},
        {"Tab again: the next match", "lo\t\t\r", "logo2.png"},
        {"after the last, the first again", "lo\t\t\t\r", "LOGO.BMP"},
        {"an edit starts a new round from the field", "lo\t\t\x08\t\r", "logo2.png"},
        {"nothing matches: the field stays", "zz\t\r", "zz"},
        {"an empty field offers every picture", "\t\r", "LOGO.BMP"},
        {"names over 15 characters are not offered", "very\t\r", "very"},
        {"only picture files", "no\t\r", "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimApp s;
        for (const char* file : {"LOGO.BMP", "logo2.png", "notes.txt", "verylongname1234.bmp"})
            s.pc.files.put(file, "x");
        Seen seen;
        s.keys().type(c.keys);
        runFileCommand(s.app, loadShape(), {}, recording(s, seen, "OK"));
        EXPECT_EQ(seen.name, c.name);
    }
}

TEST(FileCommand, FailedLoadAlertsAndLeavesNoPicture) {
    SimApp s;
    s.app.picture.isEmpty = false;
    Seen seen;
    s.keys().type("cat\r");
    EXPECT_THROW(runFileCommand(s.app, loadShape(), {}, recording(s, seen, "Not a BMP !")),
                 sim::OutOfKeys);
    EXPECT_TRUE(rowHolds(s.screen(), 29, 11, "ERROR: Reading BMP-file"));
    EXPECT_TRUE(rowHolds(s.screen(), 35, 13, "Not a BMP !"));
    EXPECT_TRUE(s.app.picture.isEmpty);
    EXPECT_EQ(s.pc.speaker.tones.size(), 1u);
}

TEST(FileCommand, AKeyClosesTheFailureAlertAndTheCommandGivesNoName) {
    SimApp s;
    s.app.picture.isEmpty = false;
    TextPage before = s.screen().page();
    Seen seen;
    s.keys().type("cat\rk");
    EXPECT_FALSE(runFileCommand(s.app, loadShape(), {}, recording(s, seen, "Not a BMP !")));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(s.keys().queue.empty()) << "the key after the name closed the alert";
    EXPECT_EQ(s.screen().page(), before);
    EXPECT_TRUE(s.app.picture.isEmpty);
}

TEST(FileCommand, SaveRefusesAnEmptyPictureBeforeAnyPrompt) {
    SimApp s;
    Seen seen;
    s.keys().type("x");
    EXPECT_FALSE(runFileCommand(s.app, saveShape(), {}, recording(s, seen, "OK")));
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(s.pc.speaker.tones.size(), 1u);
    EXPECT_TRUE(s.keys().queue.empty()) << "the only key closed the alert";
}

TEST(FileCommand, FurtherPromptsCanCancel) {
    SimApp s;
    Seen seen;
    int asked = 0;
    s.keys().type("pic\r");
    EXPECT_FALSE(runFileCommand(
        s.app, loadShape(),
        [&] {
            ++asked;
            return false;
        },
        recording(s, seen, "OK")));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_TRUE(s.app.picture.isEmpty);
}

TEST(RuntimeError, OneLineWithTheNumberAndItsExitCode) {
    sim::SimPc pc;
    try {
        runtimeError(pc.process, 203);
        FAIL() << "runtimeError returned";
    } catch (const sim::ProgramExit& e) {
        EXPECT_EQ(e.code, 203);
        EXPECT_NE(e.line.find("203"), std::string::npos);
        EXPECT_EQ(e.line.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace mv::test
