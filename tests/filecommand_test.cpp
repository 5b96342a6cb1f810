/*
 * Drives the load and save commands, the file picker and the fatal-error exit on a simulated PC,
 * and checks what the user would see and hear. Keys are queued before the command runs; it reads
 * the file name from them and hands it to an operation that records the call in place of real file
 * work. The screen page, speaker tones, leftover keys and picture flag are then compared. To look
 * at a dialog that is still open, a test lets the queue run dry, which ends the waiting command
 * with sim::OutOfKeys and leaves its screen standing.
 */
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// Filled by position, so the order must follow the fields of FileCommandShape. The leading false
// goes with a command that runs with no picture held. The three suffixes decide what Tab and the
// picker offer, whatever the letter case: LOGO.BMP and mid.PNG both match.
FileCommandShape loadShape() {
    return {false,
            "",
            "Enter Input-filename",
            ".BMP",
            "Importing BMP !",
            "Converting Bitmap to Grayscale.....",
            "ERROR: Reading BMP-file",
            {".bmp", ".png", ".jpg"},
            {}};
}

// The leading true goes with the check that a picture is held: with none, the command alerts and
// gives up before it asks for a name.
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
    // The picture flag as the operation finds it. A load marks the picture empty before the work
    // starts, so a load that fails leaves none held.
    bool emptyDuringWork = false;
    bool progressShown = false;
};

// The operation keeps s and seen by reference, so both must outlive it; the result is copied. "OK"
// counts as success, while a text such as "Not a BMP !" makes the command show it in an alert.
FileOperation recording(SimApp& s, Seen& seen, ResultText result) {
    return [&s, &seen, result](const Text& name) {
        ++seen.calls;
        seen.name = name;
        seen.emptyDuringWork = s.app.picture.isEmpty;
        // The screen has to be read in here: the progress box is gone again once the command
        // returns.
        seen.progressShown = rowHolds(s.screen(), 33, 11, "Importing BMP !") ||
                             rowHolds(s.screen(), 33, 11, "Exporting BIN !");
        return result;
    };
}

TEST(FileCommand, CancelledOrEmptyNameRunsNothing) {
    // Three ways to give no name: Esc at once, Esc after some letters, and Enter on an empty
    // field.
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
        // Silence tells a cancel from a failure, which sounds one tone.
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
    // An empty stack shows that the boxes opened on the way were closed again.
    EXPECT_TRUE(s.app.ui.stack.copies.empty());
}

TEST(FileCommand, TabCompletesFromThePictureFilesOfTheFolder) {
    struct Case {
        const char* what;
        std::string keys;
        std::string name;  // what the operation is given
    };
    // In the fourth case two Tabs leave logo2.png in the field and the backspace cuts it to
    // logo2.pn. The next Tab matches that text, not the "lo" typed at first, so LOGO.BMP no longer
    // fits and logo2.png comes back. In the last case "no" would fit notes.txt, but its suffix is
    // not in the shape's list.
    const Case cases[] = {
        {"first match, any letter case", "lo\t\r", "LOGO.BMP"},
        {"Tab again: the next match", "lo\t\t\r", "logo2.png"},
        {"after the last, the first again", "lo\t\t\t\r", "LOGO.BMP"},
        {"an edit starts a new round from the field", "lo\t\t\x08\t\r", "logo2.png"},
        {"nothing matches: the field stays", "zz\t\r", "zz"},
        {"an empty field offers every picture", "\t\r", "LOGO.BMP"},
        {"a name longer than the field is offered whole", "very\t\r", "verylongname1234.bmp"},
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

TEST(FileCommand, ALongNameReachesTheOperationWhole) {
    SimApp s;
    Seen seen;
    s.keys().type("IMG_20240512_143210.jpg\r");
    runFileCommand(s.app, loadShape(), {}, recording(s, seen, "OK"));
    EXPECT_EQ(seen.name, "IMG_20240512_143210.jpg");
}

// A folder as a phone leaves it: photos of several days, another folder, a file of another kind.
void putPhotoFolder(sim::SimFiles& files) {
    // Only size and time matter to the list, so the contents are zeros. The time must be stored
    // under the same path as the file.
    auto put = [&files](const std::string& path, std::size_t bytes, std::int64_t modified) {
        files.put(path, std::vector<std::uint8_t>(bytes, 0));
        files.modified[path] = modified;
    };
    put("old.bmp", 100, 1000);
    put("IMG_20240512_143210.jpg", 3000, 3000);
    put("mid.PNG", 2 * 1024 * 1024, 2000);
    put("bell\x07.bmp", 10, 500);
    put("notes.txt", 10, 9000);
    put("photos/a.jpg", 10, 10);
    // A folder without files has to be entered by hand; "photos" exists through the path of its
    // file.
    files.folders.insert("empty");
}

TEST(FilePicker, ListsFoldersThenThePicturesNewestFirstWithTheirSizes) {
    SimApp s;
    putPhotoFolder(s.pc.files);
    s.keys().type("x").extended(60);
    // No key follows the one that opens the picker, so it is still on the screen, waiting, when
    // the rows are checked.
    EXPECT_TRUE(runsOutOfKeys([&] {
        runFileCommand(s.app, loadShape(), {}, [](const Text&) { return ResultText("OK"); });
    }));
    struct Row {
        const char* name;
        const char* right;  // the size column, ending at column 69
    };
    // Folders come first, then pictures by time: 3000, 2000, 1000, 500. notes.txt, at 9000, is the
    // newest file and still must not appear. The control character in the last name is shown as
    // the two characters \a.
    const Row rows[] = {{"..", "Up"},           {"empty/", "Folder"},
                        {"photos/", "Folder"},  {"IMG_20240512_143210.jpg", "3 KB"},
                        {"mid.PNG", "2 MB"},    {"old.bmp", "100 B"},
                        {"bell\\a.bmp", "10 B"}};
    // Seven rows centred on row 12: 7 / 2 is 3, so top is 9, the title is on row 10 and the
    // entries are on rows 12 to 18.
    const int top = 12 - 7 / 2;
    EXPECT_TRUE(rowHolds(s.screen(), 33, top + 1, "Select Picture"));
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(rows[i].name);
        std::string right = rows[i].right;
        EXPECT_TRUE(rowHolds(s.screen(), 10, top + 3 + i, rows[i].name));
        EXPECT_TRUE(rowHolds(s.screen(), 70 - static_cast<int>(right.size()), top + 3 + i, right));
        EXPECT_TRUE(attrsAre(s.screen(), 9, top + 3 + i, 63, i == 3 ? 0x4F : 0x1F))
            << "the bar starts on the newest picture";
    }
    EXPECT_FALSE(screenShows(s.screen(), "notes.txt"));
}

TEST(FilePicker, EnterPicksFoldersOpenEscGoesBackToTheBox) {
    struct Case {
        const char* what;
        std::function<void(sim::SimKeys&)> keys;
        std::string name;  // what the operation is given
    };
    // The bar starts on the newest picture, so one Up reaches photos/, the row just above, and
    // extended(71) jumps to the ".." row. A picked name carries its folder, and it keeps the raw
    // control character that the list shows as \a. Esc keeps the letters typed before the picker
    // opened: "ab", then "c", gives "abc".
    const Case cases[] = {
        {"Enter picks the newest", [](sim::SimKeys& k) { k.extended(60).enter(); },
         "IMG_20240512_143210.jpg"},
        {"Down opens it too; the bar moves on", [](sim::SimKeys& k) { k.down().down().enter(); },
         "mid.PNG"},
        {"into a folder", [](sim::SimKeys& k) { k.extended(60).up().enter().enter(); },
         "photos/a.jpg"},
        {"into a folder and up again",
         [](sim::SimKeys& k) { k.extended(60).up().enter().extended(71).enter().enter(); },
         "IMG_20240512_143210.jpg"},
        {"End goes to the last", [](sim::SimKeys& k) { k.extended(60).extended(79).enter(); },
         "bell\x07.bmp"},
        {"Esc goes back to the box as it was",
         [](sim::SimKeys& k) { k.type("ab").extended(60).esc().type("c\r"); }, "abc"},
        {"Esc in a folder goes back to the box",
         [](sim::SimKeys& k) { k.extended(60).up().enter().esc().type("q\r"); }, "q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimApp s;
        putPhotoFolder(s.pc.files);
        TextPage before = s.screen().page();
        Seen seen;
        c.keys(s.keys());
        runFileCommand(s.app, loadShape(), {}, recording(s, seen, "OK"));
        EXPECT_EQ(seen.name, c.name);
        // A key left over would mean that the picker or the box closed earlier than the case says.
        EXPECT_TRUE(s.keys().queue.empty());
        EXPECT_EQ(s.screen().page(), before);
    }
}

TEST(FilePicker, UpFromTheStartingFolderGoesAbove) {
    SimApp s;
    s.pc.files.put("../up.bmp", "x");
    s.pc.files.put("../../top.bmp", "x");
    // The starting folder has no picture, so the bar is on ".." and the first Enter goes up; the
    // second picks up.bmp.
    s.keys().enter().enter();
    EXPECT_EQ(pickFileName(s.app.ui, s.pc.files, {".bmp"}), "../up.bmp");
    // One folder up the bar starts on up.bmp, so extended(71) is needed to reach ".." before Enter
    // can go up again.
    s.keys().enter().extended(71).enter().enter();
    EXPECT_EQ(pickFileName(s.app.ui, s.pc.files, {".bmp"}), "../../top.bmp");
}

TEST(FilePicker, ALongListScrollsAPageAtATime) {
    SimApp s;
    for (int i = 0; i < 40; ++i) {
        std::string name = std::to_string(100 + i);
        name.insert(0, 1, 'p');
        name += ".bmp";
        s.pc.files.put(name, "x");
        s.pc.files.modified[name] = i;  // p139 is the newest
    }
    // A page is 16 rows: from p139 the first key leads to p123 and the second to p107.
    s.keys().extended(81).extended(81).enter();
    EXPECT_EQ(pickFileName(s.app.ui, s.pc.files, {".bmp"}), "p107.bmp");
    // One page only, and no Enter, so the scrolled list stays up: 16 rows from p138 down to p123,
    // with the bar on the last.
    s.keys().extended(81);
    EXPECT_TRUE(runsOutOfKeys([&] { pickFileName(s.app.ui, s.pc.files, {".bmp"}); }));
    const int top = 12 - static_cast<int>(kLongListRows) / 2;
    EXPECT_TRUE(rowHolds(s.screen(), 10, top + 3, "p138.bmp"));
    EXPECT_TRUE(attrsAre(s.screen(), 9, top + 2 + static_cast<int>(kLongListRows), 63, 0x4F));
    EXPECT_EQ(s.screen().charAt(70, top + 2), 30) << "more above";
    EXPECT_EQ(s.screen().charAt(70, top + 3 + static_cast<int>(kLongListRows)), 31) << "more below";
}

TEST(FileCommand, FailedLoadAlertsAndLeavesNoPicture) {
    SimApp s;
    s.app.picture.isEmpty = false;
    Seen seen;
    s.keys().type("cat\r");
    // The alert waits for a key that is not there. The exception gets the test out while the alert
    // is still on the screen.
    EXPECT_THROW(runFileCommand(s.app, loadShape(), {}, recording(s, seen, "Not a BMP !")),
                 sim::OutOfKeys);
    EXPECT_TRUE(rowHolds(s.screen(), 29, 11, "ERROR: Reading BMP-file"));
    EXPECT_TRUE(rowHolds(s.screen(), 35, 13, "Not a BMP !"));
    // The picture held before the load is given up, not brought back.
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
    // A name prompt would take this key and then run out of keys, so the test also fails if the
    // prompt comes before the check.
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
    // The third argument is asked after the name is entered. Its false ends the command before the
    // operation runs and without an alert, which would have waited for a key.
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
        // On the simulated PC the exit is an exception carrying the code and the line, so the test
        // program lives on to check both.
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
