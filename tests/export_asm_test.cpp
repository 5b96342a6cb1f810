/*
 * Checks the assembler text generated for a picture, then the menu command that saves BIN and ASM
 * together. The text tests load a picture into a simulated PC, export it and compare the result
 * with stored files or search it for single lines and columns. The command tests queue their keys
 * first and run the command until it returns or asks for a key that is not there; the second case
 * is how a dialog still on the screen can be read. Screen, files and sound are then examined in
 * the simulation. The tests build their own SimApp, so no picture or file passes from one to
 * another.
 */
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/export_helpers.h"

namespace mv::test {
namespace {

// Splits at CR LF only; a lone LF stays inside its line. "a\r\n\r\nb" gives "a", "" and "b", while
// a final CR LF adds no empty line, so "a" and "a\r\n" give the same result. Callers that care
// about the ending must check it themselves.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Compares whole lines, so the indentation and any note after the code have to match too. To look
// for part of a line, the tests use find on the text.
bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : linesOf(text))
        if (l == line) return true;
    return false;
}

// The ASM text of a picture of the size and level count, from the built-in program.
std::string builtInAsm(int width, int height, int levels, bool compress,
                       const Text& description = "Sunset") {
    // The empty template name selects the built-in program. The result is checked with EXPECT
    // because ASSERT needs a function that returns void; after a failed export the caller still
    // gets whatever text is there.
    SimApp s;
    loadPicture(s.app, width, height, levels, mixedGray);
    EXPECT_EQ(
        generateAsmFile(s.app.pc.files, s.app.picture, "PIC", compress, description, "", nullptr),
        "OK");
    return s.pc.files.text("PIC.asm");
}

// ---- Golden files ----------------------------------------------------------
// MV_UPDATE_GOLDEN=1 rewrites them from the program after a deliberate change
// (see tests/golden/README.md); otherwise the output must match them byte for byte.

struct GoldenCase {
    // Doubles as the name under which the case is printed, so it has to differ between cases.
    const char* file;
    int width, height, levels;
    bool compress;
};

// gtest finds this through the argument's namespace, so it must stay beside the type. Without it a
// failing case would be printed as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.file;
}

class AsmGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(AsmGolden, MatchesTheCheckedFile) {
    const GoldenCase& c = GetParam();
    const std::string actual = builtInAsm(c.width, c.height, c.levels, c.compress);
    const std::string path = std::string(MV_SOURCE_DIR) + "/tests/golden/" + c.file;
    const char* update = std::getenv("MV_UPDATE_GOLDEN");
    // Just the value "1" rewrites; an empty variable or "0" compares as usual. The rewriting run
    // ends as skipped, so it cannot be taken for a successful comparison.
    if (update && std::string(update) == "1") {
        // Binary mode keeps the CR LF pairs as they are, which the byte comparison relies on.
        std::ofstream(path, std::ios::binary) << actual;
        GTEST_SKIP() << "rewrote " << path;
    }
    std::vector<std::uint8_t> golden = readHostFile(path);
    // Stops here with the path, instead of reporting a missing file as a difference in the number
    // of lines.
    ASSERT_FALSE(golden.empty()) << "missing " << path;
    const std::vector<std::string> want = linesOf(std::string(golden.begin(), golden.end()));
    const std::vector<std::string> got = linesOf(actual);
    // Going line by line first gives a failure that names the first differing line. It runs over
    // the shorter of the two lists, so the count is compared next, and the bytes last, since
    // linesOf hides whether the text ends in CR LF.
    for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i)
        ASSERT_EQ(got[i], want[i]) << "line " << i + 1;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(bytesEqual(asBytes(actual), golden));
}

// Plain programs are covered at full screen size and at 100x50, where rows must be stepped over.
// Compressed ones need a single width, as the next test shows that the width changes nothing in
// them.
INSTANTIATE_TEST_SUITE_P(
    BuiltIn, AsmGolden,
    ::testing::Values(GoldenCase{"plain_2levels_240x128.asm", 240, 128, 2, false},
                      GoldenCase{"plain_4levels_240x128.asm", 240, 128, 4, false},
                      GoldenCase{"plain_7levels_240x128.asm", 240, 128, 7, false},
                      GoldenCase{"plain_2levels_100x50.asm", 100, 50, 2, false},
                      GoldenCase{"plain_4levels_100x50.asm", 100, 50, 4, false},
                      GoldenCase{"plain_7levels_100x50.asm", 100, 50, 7, false},
                      GoldenCase{"compressed_2levels_240x100.asm", 240, 100, 2, true},
                      GoldenCase{"compressed_4levels_240x100.asm", 240, 100, 4, true},
                      GoldenCase{"compressed_7levels_240x100.asm", 240, 100, 7, true}),
    NamedByPrint{});

// Compressed data carries 30 bytes for a row however narrow the picture is, so the program that
// unpacks it has no use for the width. 13 and 240 are far apart and must still give identical
// text.
TEST(AsmFile, ACompressedProgramDoesNotDependOnTheWidth) {
    for (int levels : {2, 4, 7}) {
        SCOPED_TRACE(levels);
        EXPECT_EQ(builtInAsm(240, 100, levels, true), builtInAsm(13, 100, levels, true));
    }
}

// ---- Lines that depend on the picture ---------------------------------------

struct LineCase {
    // Printed as the name of the case, so it must be unique in the list below.
    const char* what;
    int width, height, levels;
    bool compress;
    // Whole lines, matched by hasLine with their leading spaces.
    std::vector<std::string> present;
    std::vector<std::string> absentParts;  // no line may hold these
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.what;
}

class AsmLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(AsmLines, HoldTheNumbersOfThePicture) {
    const LineCase& c = GetParam();
    const std::string text = builtInAsm(c.width, c.height, c.levels, c.compress);
    for (const std::string& line : c.present) EXPECT_TRUE(hasLine(text, line)) << line;
    for (const std::string& part : c.absentParts)
        EXPECT_EQ(text.find(part), std::string::npos) << part;
}

// Loop counts are one less than the number of passes. 240x128 is one run of 30 * 128 = 3840 bytes,
// hence 3839. At 100 wide a row takes (100 + 7) / 8 = 13 bytes: the count is 12, and 30 - 13 = 17
// is added to reach the next screen row; 50 rows give 49. 236 wide fills all 30 bytes, so 29 and a
// step of 0, yet it still goes row by row, as 239 does. Compressed programs hold the byte count
// itself, 30 * height: 3000, 30 and 3840, whatever the width.
INSTANTIATE_TEST_SUITE_P(
    Numbers, AsmLines,
    ::testing::Values(
        LineCase{"240x128, 4 levels, plain",
                 240,
                 128,
                 4,
                 false,
                 {"             move.l  #3839,d7", " planeno:", "        dc.b 0"},
                 {"clear_loop", "morvane.h"}},
        LineCase{"100x50, 2 levels, plain",
                 100,
                 50,
                 2,
                 false,
                 {"             move.w  #49,d7", " paint_init: move.w  #12,d4",
                  "             add.l   #17,a6"},
                 {"nextplane", "planeno", "gray4lib", "gray7lib"}},
        LineCase{"236 wide, plain",
                 236,
                 1,
                 7,
                 false,
                 {"             add.l   #0,a6", "             move.w  #0,d7",
                  " paint_init: move.w  #29,d4"},
                 {}},
        LineCase{"1x1, plain",
                 1,
                 1,
                 2,
                 false,
                 {" paint_init: move.w  #0,d4", "             add.l   #29,a6"},
                 {}},
        LineCase{"239x1, plain: not contiguous",
                 239,
                 1,
                 2,
                 false,
                 {"             move.l  #$3BF,d7"},
                 {"move.l  #29,d7"}},
        LineCase{"height 100, compressed",
                 240,
                 100,
                 2,
                 true,
                 {"             move.w  #3000,d7                ; Number of bytes to paint.",
                  "     include   \"morvane.h\""},
                 {"planeno", "LCD_MEM", "credit(pc)"}},
        LineCase{"height 1, compressed",
                 77,
                 1,
                 7,
                 true,
                 {"             move.w  #30,d7                ; Number of bytes to paint."},
                 {}},
        LineCase{"height 128, compressed",
                 77,
                 128,
                 4,
                 true,
                 {"             move.w  #3840,d7                ; Number of bytes to paint."},
                 {}}),
    NamedByPrint{});

TEST(AsmFile, LinesEndInCrLfAndTheIncbinLineUsesTabs) {
    const std::string text = builtInAsm(240, 128, 7, false);
    // The search begins at index 1, so lf - 1 is a valid index for any LF it finds.
    std::size_t lf = 0;
    while ((lf = text.find('\n', lf + 1)) != std::string::npos) ASSERT_EQ(text[lf - 1], '\r');
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_TRUE(hasLine(text, "     \tINCBIN\t\"PIC.bin\""));
}

// A name with letters beyond ASCII: the BIN is written under its UTF-8 name, and the ASM
// includes it by that name, so that the assembler finds it.
TEST(AsmFile, TheIncbinLineNamesTheBinAsItIsOnDisk) {
    SimApp s;
    loadPicture(s.app, 240, 128, 4, mixedGray);
    const Text name = "\x82t\x82 x";  // "été x" in the PC's character set
    // The BIN and the ASM get the same Text name and convert it separately. Byte 0x82 becomes the
    // two bytes C3 A9 in both file names and inside the INCBIN line; converting in one place and
    // not in another would break the link between the files.
    ASSERT_EQ(writeBinFile(s.app.pc.files, name, levelImageOfApp(s.app), true, false), "OK");
    ASSERT_EQ(generateAsmFile(s.app.pc.files, s.app.picture, name, true, "d", "", nullptr), "OK");
    const std::string utf8 = "\xc3\xa9t\xc3\xa9 x";
    EXPECT_TRUE(s.pc.files.has(utf8 + ".bin"));
    EXPECT_TRUE(hasLine(s.pc.files.text(utf8 + ".asm"), "     \tINCBIN\t\"" + utf8 + ".bin\""));
}

TEST(AsmFile, CommentsStartAtColumn46OrAt40AfterIdleLoop) {
    for (int levels : {2, 4, 7})
        for (bool compress : {false, true})
            for (const std::string& line : linesOf(builtInAsm(100, 50, levels, compress))) {
                // find counts from 0 and the columns in the test's name from 1, hence the + 1
                // further down.
                const std::size_t semicolon = line.find(';');
                // Skips lines without a note, and those that are a note from their first
                // character.
                if (semicolon == std::string::npos || semicolon == 0) continue;
                if (line.find("move.w  #1500,d7") != std::string::npos) {
                    // ",d7" at index 26 ends at 28, and 16 spaces put the semicolon at index 45,
                    // which is column 46. The position is checked by the exact spacing here.
                    EXPECT_EQ(line.find(",d7                ;"), 26u);  // 16 spaces after ",d7"
                    continue;
                }
                // Column 40 applies to the note after idle_loop and to lines with nothing but
                // spaces before the semicolon.
                const bool idleNote = line.find("idle_loop   ;") != std::string::npos ||
                                      line.find_first_not_of(' ') == semicolon;
                EXPECT_EQ(semicolon + 1, idleNote ? 40u : 46u) << line;
            }
}

TEST(AsmFile, TheDescriptionGoesIntoTheCommentLine) {
    // Byte 0x84 must arrive unchanged: the description stays in the PC's character set, unlike a
    // file name, which is turned into UTF-8. A hex escape swallows following hex digits, so the
    // letter after it may not be 0-9 or a-f; "p" ends it.
    const std::string text = builtInAsm(240, 128, 2, true, "My \x84pic");
    EXPECT_TRUE(hasLine(text, "        dc.b \"My \x84pic (MV v0.2.4)\",0"));
}

TEST(AsmFile, ANameThatCannotBeCreatedLeavesTheBinAlone) {
    SimApp s;
    loadPicture(s.app, 8, 8, 2, mixedGray);
    s.pc.files.put("x/PIC.bin", "bin");
    s.pc.files.uncreatable.insert("x/PIC.asm");
    EXPECT_EQ(generateAsmFile(s.app.pc.files, s.app.picture, "x/PIC", true, "d", "", nullptr),
              "Couldn't create the file x/PIC.asm (Permission denied) !");
    EXPECT_EQ(s.pc.files.text("x/PIC.bin"), "bin");
    // A count of one means that no ASM, not even a partial or temporary file, was left beside the
    // BIN.
    EXPECT_EQ(s.pc.files.files.size(), 1u);
}

// ---- The menu command ------------------------------------------------------

struct Row12 {
    // A loaded 100x50 picture with 4 levels, ready for the save command. Compression is on unless
    // a test asks for 0, and it decides whether the template list appears after the description.
    SimApp s;
    explicit Row12(int compress = 1) {
        loadPicture(s.app, 100, 50, 4, mixedGray);
        s.app.settings.useCompression = static_cast<std::uint8_t>(compress);
    }
    // True means the command was still waiting for a key when the script ended, for example at an
    // alert or a list. False means it returned by itself.
    bool runUntilKeysRunOut() {
        return runsOutOfKeys([this] { saveBinAsmCommand(s.app); });
    }
    // Fits scripts that type "pic" as the name; the file is looked up under that name.
    std::string asmText() { return s.pc.files.text("pic.asm"); }
};

// A save says what it wrote under the status line, with no key asked for, until the next key;
// a note longer than the space beside the status line starts further left and is wiped whole.
TEST(SaveThroughTheMenu, TheNoteUnderTheStatusSaysWhatWasWritten) {
    using namespace std::string_literals;
    // Down arrives as two bytes, 0 and 0x50. The s suffix keeps the zero; read as a plain C string
    // the text would end before it began.
    const std::string down = "\x00\x50"s;
    struct Case {
        const char* what;
        std::string keys;
        const char* file;  // whose size the note gives, if any
        std::size_t size;  // that file's size
        std::string note;
    };
    // Two Downs lead to the BIN row and three to the BIN and ASM row. 7,689 is the 9-byte header
    // plus 2 planes of 30 * 128 bytes. Esc at the description still saves the BIN, so its note is
    // the one for a BIN alone.
    const Case cases[] = {
        {"BIN", down + down + "\rsun\r", "sun.bin", 7689, " Saved sun.bin, 7,689 bytes"},
        {"BIN & ASM", down + down + down + "\rsun\rSunset\r", nullptr, 0,
         " Saved sun.bin & sun.asm"},
        {"BIN & ASM, long names", down + down + down + "\rverylongname123\rSunset\r", nullptr, 0,
         " Saved verylongname123.bin & verylongname123.asm"},
        {"BIN & ASM, Esc at the description", down + down + down + "\rsun\r\x1b", "sun.bin", 7689,
         " Saved sun.bin, 7,689 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimApp s;
        loadPicture(s.app, 240, 128, 4, mixedGray);
        // Without compression the file size follows from the picture's measures, and the ASM save
        // asks for no template.
        s.app.settings.useCompression = 0;
        MainMenu menu;
        s.keys().type(c.keys);
        // The loop has no end of its own; it is left when the scripted keys are used up, with the
        // menu waiting and the note still on the screen.
        ASSERT_TRUE(runsOutOfKeys([&] {
            for (;;) mainMenuTurn(s.app, menu);
        }));
        if (c.file) {
            EXPECT_EQ(s.pc.files.bytes(c.file).size(), c.size);
        }
        // The space beside the status line is 36 wide, so a short note starts at 80 - 36 = 44. The
        // long one has 48 characters and starts at 32. Shorter notes are padded with spaces to the
        // right edge before comparing.
        const int from = 80 - static_cast<int>(std::max<std::size_t>(c.note.size(), 36));
        std::string shown = c.note;
        shown.resize(static_cast<std::size_t>(80 - from), ' ');
        EXPECT_TRUE(rowHolds(s.screen(), from, 22, shown));
        // Up on the save's row is a key like any other: the note goes, all of it.
        s.keys().up();
        ASSERT_TRUE(runsOutOfKeys([&] {
            for (;;) mainMenuTurn(s.app, menu);
        }));
        EXPECT_TRUE(
            rowHolds(s.screen(), from, 22, std::string(static_cast<std::size_t>(80 - from), ' ')));
    }
}

TEST(SaveBinAsmCommand, RefusesAnEmptyPicture) {
    Row12 r;
    // The pixels of the loaded picture are still in the buffer; the flag alone has to make the
    // command refuse.
    r.s.app.picture.isEmpty = true;
    ASSERT_TRUE(r.runUntilKeysRunOut());
    EXPECT_TRUE(screenShows(r.s.screen(), "ERROR: Exporting BIN & ASM"));
    EXPECT_TRUE(screenShows(r.s.screen(), "No picture in memory !"));
}

TEST(SaveBinAsmCommand, AsksForTheDescriptionThenOffersTheTemplates) {
    Row12 atDescription;
    // An older BIN is in place to show when the new one replaces it.
    atDescription.s.pc.files.put("pic.bin", "old");
    atDescription.s.keys().type("pic\r");
    ASSERT_TRUE(atDescription.runUntilKeysRunOut());
    EXPECT_TRUE(screenShows(atDescription.s.screen(), "Description :"));
    // The new BIN takes its name only with the ASM, or when the ASM is cancelled.
    EXPECT_EQ(atDescription.s.pc.files.text("pic.bin"), "old");

    Row12 atList;
    // The second Enter ends the description. With compression on, the list opens, and no ASM may
    // exist until an entry has been chosen.
    atList.s.keys().type("pic\rSunset\r");
    ASSERT_TRUE(atList.runUntilKeysRunOut());
    EXPECT_TRUE(screenShows(atList.s.screen(), "Select Template"));
    EXPECT_TRUE(screenShows(atList.s.screen(), "Standard"));
    EXPECT_FALSE(atList.s.pc.files.has("pic.asm"));
}

TEST(SaveBinAsmCommand, WritesBothFiles) {
    struct Flow {
        const char* what;
        int compress;
        // A compressed save takes one more Enter than a plain one, to choose Standard in the list.
        // An empty description is allowed and is replaced by "No description".
        std::string keys;  // after the name
        bool asmWritten;
        std::string commentLine;
    };
    for (const Flow& f :
         {Flow{"compressed, Standard", 1, "Sunset\r\r", true,
               "        dc.b \"Sunset (MV v0.2.4)\",0"},
          Flow{"empty description", 1, "\r\r", true,
               "        dc.b \"No description (MV v0.2.4)\",0"},
          Flow{"plain: no list", 0, "Sunset\r", true, "        dc.b \"Sunset (MV v0.2.4)\",0"},
          Flow{"Esc at the description", 1, "Sun\x1b", false, ""},
          Flow{"Esc in the template list", 1, "Sunset\r\x1b", false, ""}}) {
        SCOPED_TRACE(f.what);
        Row12 r(f.compress);
        r.s.keys().type("pic\r" + f.keys);
        // False is expected in all five flows: the keys are just enough, and an additional
        // question or alert would wait for a key and fail here.
        ASSERT_FALSE(r.runUntilKeysRunOut());
        ASSERT_TRUE(r.s.pc.files.has("pic.bin"));
        // Byte 8 of the header holds the mode: 2 for compressed, 0 for plain.
        EXPECT_EQ(r.s.pc.files.bytes("pic.bin")[8], f.compress ? 2 : 0);
        EXPECT_EQ(r.s.pc.files.has("pic.asm"), f.asmWritten);
        if (f.asmWritten) {
            EXPECT_TRUE(hasLine(r.asmText(), f.commentLine));
            EXPECT_TRUE(hasLine(r.asmText(), "     \tINCBIN\t\"pic.bin\""));
            // The include line belongs to the compressed program, so its presence has to follow
            // the setting.
            EXPECT_EQ(r.asmText().find("morvane.h") != std::string::npos, f.compress == 1);
        }
        // A successful or cancelled save makes no sound and leaves nothing on ui.stack.
        EXPECT_TRUE(r.s.pc.speaker.tones.empty());
        EXPECT_TRUE(r.s.app.ui.stack.copies.empty());
    }
}

TEST(SaveBinAsmCommand, AFailedBinStopsBeforeTheDescription) {
    Row12 r;
    r.s.pc.files.uncreatable.insert("pic.bin");
    r.s.keys().type("pic\r");
    // The script ends at the alert, so the message can be read while it is on the screen.
    ASSERT_TRUE(r.runUntilKeysRunOut());
    EXPECT_TRUE(screenShows(r.s.screen(), "ERROR: Writing BIN-file"));
    EXPECT_TRUE(
        screenShows(r.s.screen(), "Couldn't create the file: pic.bin (Permission denied) !"));

    Row12 closed;  // one key closes the alert and the command ends: no description prompt
    closed.s.pc.files.uncreatable.insert("pic.bin");
    closed.s.keys().type("pic\rk");
    EXPECT_FALSE(closed.runUntilKeysRunOut());
    EXPECT_TRUE(closed.s.pc.files.files.empty());
}

// A failed ASM leaves nothing of the save: the BIN and ASM that were there stay as they were.
TEST(SaveBinAsmCommand, AsmFailuresAreShownAndLeaveTheOldFilesWhole) {
    struct Fault {
        const char* what;
        int compress;
        bool uncreatable;
        // Bytes that may still be written once the BIN is complete; -1 sets no limit.
        long writeLimitAfterBin;
        bool templateUnreadable;
        std::string message;
    };
    // The plain BIN of this picture: header 9, 2 planes, 50 rows, 13 bytes a row, 1309 in all. A
    // limit of 1309 + 200 lets the BIN through and stops the ASM after 200 bytes; with + 0 the
    // first byte of the ASM fails. A change to Row12's picture must be followed here.
    const long binBytes = 9 + 2 * 50 * 13;
    for (const Fault& f :
         {Fault{"cannot create", 0, true, -1, false,
                "Couldn't create the file pic.asm (Permission denied) !"},
          Fault{"disk full", 0, false, 200, false, "Couldn't write the file: pic.asm !"},
          Fault{"disk full at once", 0, false, 0, false, "Couldn't write the file: pic.asm !"},
          Fault{"template body unreadable", 1, false, -1, true,
                "Couldn't read the template: templatedemo.mv2 !"}}) {
        for (bool oldFiles : {false, true}) {
            SCOPED_TRACE(std::string(f.what) + (oldFiles ? ", over old files" : ""));
            Row12 r(f.compress);
            if (oldFiles) {
                r.s.pc.files.put("pic.bin", "old bin");
                r.s.pc.files.put("pic.asm", "old asm");
            }
            if (f.uncreatable) r.s.pc.files.uncreatable.insert("pic.asm");
            if (f.writeLimitAfterBin >= 0)
                r.s.pc.files.writeLimit = binBytes + f.writeLimitAfterBin;
            std::string keys = "pic\rSunset\r";
            // The body is 20000 bytes and reading fails at 9000, in the middle of it. The template
            // must be listed first, so the scan runs after the files are in place. This case needs
            // compression, because a plain save shows no list.
            if (f.templateUnreadable) {
                r.s.pc.files.put("template/demo.mvt", "Morvane Template\r\nDemo template\r\n");
                r.s.pc.files.put("template/demo.mv2", std::string(20000, 'a'));
                r.s.pc.files.readErrorAt["template/demo.mv2"] = 9000;
                scanTemplates(r.s.pc.files, r.s.app.templates);
                // The length is given because the key code starts with a zero byte, where a C
                // string would end. "P" is 0x50, the second byte of Down.
                keys += std::string("\0P\r", 3);  // the row below Standard
            }
            r.s.keys().type(keys);
            ASSERT_TRUE(r.runUntilKeysRunOut());
            EXPECT_TRUE(screenShows(r.s.screen(), "ERROR: Writing ASM-file"));
            EXPECT_TRUE(screenShows(r.s.screen(), f.message));
            // Files under template/ are left out, as the test put them there itself. The rest is
            // compared as a whole, so a changed old file, a new BIN without its ASM and a
            // forgotten temporary all show up.
            std::map<std::string, std::string> left;
            for (const auto& [path, bytes] : r.s.pc.files.files)
                if (path.rfind("template/", 0) != 0)
                    left[path] = std::string(bytes.begin(), bytes.end());
            std::map<std::string, std::string> before;
            if (oldFiles) before = {{"pic.asm", "old asm"}, {"pic.bin", "old bin"}};
            EXPECT_EQ(left, before);
            EXPECT_EQ(r.s.pc.files.openOutputs, 0);
        }
    }
}

}  // namespace
}  // namespace mv::test
