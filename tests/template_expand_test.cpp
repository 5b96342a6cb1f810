/*
 * Checks how the ~ commands in a line of a template body are replaced, and how a whole body file
 * ends up in an assembly file. The first group calls expandLine directly, with a scripted callback
 * in place of the user. The second puts body files on a simulated PC, runs generateAsmFile over a
 * loaded picture and compares the returned message, the written bytes and the handles left open.
 * The last group answers a body's questions through the input box with queued keys. Files and keys
 * must be in place before the call that uses them, since nothing can be supplied while it runs.
 */
#include "export/Template.h"
#include "tests/export_helpers.h"

namespace mv::test {
namespace {

// ---- One line --------------------------------------------------------------

struct LineCase {
    const char* what;
    std::string line;
    std::string expected;
    // Stands for ~s, as the next two stand for ~d and ~f. The rows fill the fields by position, so
    // a row that sets a later field must spell out all those before it, even at their defaults.
    std::string size = "3000";
    std::string description = "Sunset";
    std::string name = "PIC";
    // Handed out in order, one for each question asked.
    std::vector<std::string> answers = {};
    // The prompts expected, in order. Left empty, it demands that the line asks nothing.
    std::vector<std::string> prompts = {};
};

// googletest finds this by the type of its argument, so it has to stay in the namespace of
// LineCase.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.what;
}

class ExpandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ExpandLine, ReplacesTheCommands) {
    const LineCase& c = GetParam();
    std::vector<std::string> prompts;
    std::size_t next = 0;
    TemplateValues values{c.size, c.description, c.name, [&](const Text& prompt) {
                              prompts.push_back(prompt);
                              // A question beyond the scripted answers gets "?!", so it shows in
                              // the expanded text as well as in the prompts, and the index never
                              // runs past the answers.
                              return next < c.answers.size() ? c.answers[next++] : Text("?!");
                          }};
    EXPECT_EQ(expandLine(c.line, values), c.expected);
    EXPECT_EQ(prompts, c.prompts);
}

// A ~ and the character after it are taken as a pair, so in "~~s" the s is plain text. Inserted
// values are scanned again: "<~d>" turns into seven ~f, then seven "1-~s", then seven "1-3000".
// The cut to 255 applies between passes too: 253 x and "~d" with the description "x~d" make 256
// characters, and the ~ left at the end stays. A prompt is taken up to the line's first
// apostrophe, so the second question in "~?A' ~?B'", which comes after it, prompts with a bare
// "?".
INSTANTIATE_TEST_SUITE_P(
    Commands, ExpandLine,
    ::testing::Values(
        LineCase{"every value", "x: dc.w ~s ; ~f.bin ~d", "x: dc.w 3000 ; PIC.bin Sunset"},
        LineCase{"side by side", "~s~s", "38403840", "3840"},
        LineCase{"no commands", "  move.w #1,d0", "  move.w #1,d0"},
        LineCase{"an empty line", "", ""},
        LineCase{"other letters stay", "~x ~S ~D #~$0F", "~x ~S ~D #~$0F"},
        LineCase{"the scan goes on after another letter", "~x~s", "~x3000"},
        LineCase{"a ~ after a ~ pairs with it", "~~s", "~~s"},
        LineCase{"a ~ in the last place stays", "dc.b ~s~", "dc.b 3000~"},
        LineCase{"a lone ~", "~", "~"},
        LineCase{"a value brings a command: rescanned", "~d", "for PIC", "3000", "for ~f"},
        LineCase{"values three deep", "<~d>", "<" + times(7, "1-3000") + ">", "3000",
                 "~f~f~f~f~f~f~f", "1-~s"},
        LineCase{"a hundred and twenty-seven commands", times(127, "~s"), times(127, "30"), "30"},
        LineCase{"the line is cut to 255 characters", std::string(250, 'x') + "~d;",
                 std::string(250, 'x') + "Sunse"},
        LineCase{"a cut command is no command", std::string(253, 'x') + "~d",
                 std::string(254, 'x') + "~", "3000", "x~d"},
        LineCase{"the description ~d keeps itself: the bound ends it", "a~db", "a~db", "3000",
                 "~d"},
        LineCase{"the name ~f keeps itself", "~f.bin", "~f.bin", "3000", "Sunset", "~f"},
        LineCase{"a growing value stops at 255 characters", "~d", times(128, "~d").substr(0, 255),
                 "3000", "~d~d"},
        LineCase{"a question up to the apostrophe",
                 "move.w #~?Speed',d0",
                 "move.w #5Speed',d0",
                 "3000",
                 "Sunset",
                 "PIC",
                 {"5"},
                 {"Speed?"}},
        LineCase{"a question without an apostrophe",
                 "dc.w ~?Count",
                 "dc.w 12Count",
                 "3000",
                 "Sunset",
                 "PIC",
                 {"12"},
                 {"Count?"}},
        LineCase{"an apostrophe before the question",
                 "' ~?X",
                 "' 7X",
                 "3000",
                 "Sunset",
                 "PIC",
                 {"7"},
                 {"?"}},
        LineCase{"two questions, left to right",
                 "~?A' ~?B'",
                 "1A' 2B'",
                 "3000",
                 "Sunset",
                 "PIC",
                 {"1", "2"},
                 {"A?", "?"}},
        LineCase{"an answer holding a command",
                 "~?N'",
                 "3000N'",
                 "3000",
                 "Sunset",
                 "PIC",
                 {"~s"},
                 {"N?"}},
        LineCase{"an empty answer", "a~?Q'b", "aQ'b", "3000", "Sunset", "PIC", {""}, {"Q?"}}),
    NamedByPrint{});

// The answer "~?" puts the same question back, so the line looks alike after each pass and only
// the bound can end the expansion. The counter shows one question per pass and none after the
// last.
TEST(ExpandLine, AnAnswerThatAsksAgainEndsAfterTheBound) {
    int asked = 0;
    TemplateValues values{"3000", "d", "f", [&](const Text&) {
                              ++asked;
                              return Text("~?");
                          }};
    EXPECT_EQ(expandLine("x ~?Again", values), "x ~?Again");
    EXPECT_EQ(asked, kMaxExpansionPasses);
}

TEST(ExpandLine, SelfInsertingValuesFinishOnFullLines) {
    // Every pass over a 255-character line of commands whose values bring
    // themselves back: the expansion still ends, within the line limit.
    for (std::string description : {"~d", "~d~d", "~f", "~f~d~?"})
        for (std::string name : {"~f", "~d", "PIC"}) {
            SCOPED_TRACE(description + " / " + name);
            TemplateValues values{"3000", description, name,
                                  [](const Text&) { return Text("~?"); }};
            // 127 commands of two characters and a lone ~ make exactly 255, so the line starts out
            // full and any value longer than its command pushes text past the cut.
            Text out = expandLine(times(127, "~d") + "~", values);
            EXPECT_LE(out.size(), kMaxTextLength);
        }
}

// ---- A whole body through the assembly generator ----------------------------

bool sameLettersForTest(std::string a, std::string b) {
    // Both strings are copies, so folding them leaves the caller's text alone. The cast to
    // unsigned char is needed because std::tolower is undefined for negative values, which a plain
    // char above 127 can have.
    for (auto* s : {&a, &b})
        for (char& ch : *s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return a == b;
}

// A simulated PC with a picture already loaded. The defaults give 240 / 8 * 100 = 3000, which is
// the number the bodies below expect for ~s, and 4 levels, which select the .mv2 body. Changing
// either default breaks those expectations.
struct Body {
    SimApp s;
    explicit Body(int levels = 4, int height = 100) {
        loadPicture(s.app, 240, height, levels, mixedGray);
    }
    ResultText generate(const Text& templateName, bool compress = true,
                        const Text& description = "Sunset") {
        // The picture is always named "PIC", so the result is looked for in PIC.asm. Questions go
        // to the real input box code, which takes its keys from the simulated keyboard.
        return generateAsmFile(s.app.pc.files, s.app.picture, "PIC", compress, description,
                               templateName, askInInputBox(s.app.ui));
    }
    // Returns what follows the header by skipping four CR LF pairs, the number in kHeader. It
    // needs a file with the complete header, so the callers first assert that generating returned
    // "OK".
    std::string asmBody() {
        std::string all = s.pc.files.text("PIC.asm");
        std::size_t bodyStart = 0;
        for (int i = 0; i < 4; ++i) bodyStart = all.find("\r\n", bodyStart) + 2;
        return all.substr(bodyStart);
    }
};

// Compared byte for byte, so it must change together with the header the generator writes, the
// version text included. If its number of lines changes, the loop in asmBody has to follow.
const std::string kHeader = ";" + std::string(63, '*') + "\r\n; Generated by Morvane v0.2.4\r\n;" +
                            std::string(63, '*') + "\r\n\r\n";

struct BodyCase {
    const char* what;
    std::string body;
    std::string written;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.what;
}

class TemplateBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(TemplateBody, IsWrittenLineByLineWithCrLf) {
    const BodyCase& c = GetParam();
    Body b;
    // The default picture has 4 levels, hence the .mv2 ending. Any other would leave the generator
    // without a body.
    b.s.pc.files.put("template/demo.mv2", c.body);
    ASSERT_EQ(b.generate("demo"), "OK");
    EXPECT_EQ(b.s.pc.files.text("PIC.asm"), kHeader + c.written);
    EXPECT_EQ(b.s.pc.files.openInputs, 0);
    EXPECT_EQ(b.s.pc.files.openOutputs, 0);
}

// Either line end is accepted, but CR LF is written, also after a last line that had none. Text
// before a 0x1A still counts as a line, while a 0x1A at the start of a line adds nothing. The rest
// of an overlong line is dropped up to its end, so 300 q give 255 and "next" stays a line of its
// own. The literal after \x1A is split because the c would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, TemplateBody,
    ::testing::Values(BodyCase{"CR LF lines", "a ~s\r\nb ~f\r\n", "a 3000\r\nb PIC\r\n"},
                      BodyCase{"LF lines", "a ~s\nb ~d\n", "a 3000\r\nb Sunset\r\n"},
                      BodyCase{"mixed, the last without an end", "a\r\nb\nc", "a\r\nb\r\nc\r\n"},
                      BodyCase{"empty lines stay", "\r\n\r\nx\r\n", "\r\n\r\nx\r\n"},
                      BodyCase{"a lone CR is a character", "a\rb\r\n", "a\rb\r\n"},
                      BodyCase{"0x1A ends the file",
                               "a\r\nb\x1A"
                               "c\r\nd\r\n",
                               "a\r\nb\r\n"},
                      BodyCase{"0x1A at the start of a line", "a\r\n\x1A\r\n", "a\r\n"},
                      BodyCase{"an empty body", "", ""},
                      BodyCase{"long lines are cut to 255", std::string(300, 'q') + "\r\nnext\r\n",
                               std::string(255, 'q') + "\r\nnext\r\n"},
                      BodyCase{"a 255-character line and its CR LF", std::string(255, 'r') + "\r\n",
                               std::string(255, 'r') + "\r\n"},
                      BodyCase{"no line end in 100,000 characters", std::string(100000, 'z'),
                               std::string(255, 'z') + "\r\n"}),
    NamedByPrint{});

// The digit in the ending is the number of bit planes the levels need: 2 levels fit in one, 4 in
// two, and 7 need three, since two planes hold only four values.
TEST(TemplateBody, TheBodyFollowsThePlaneCountAndIsFoundInAnyLetterCase) {
    struct Case {
        int levels;
        std::string file;
        std::string text;
    };
    for (const Case& c : {Case{2, "template/demo.mv1", "one"}, Case{4, "template/DEMO.MV2", "two"},
                          Case{7, "template/Demo.Mv3", "three"}}) {
        SCOPED_TRACE(c.file);
        Body b(c.levels);
        // The bodies for the other plane counts are filled with "wrong", so picking one of them
        // shows in the text. The name under test is skipped in any letter case: a lowercase twin
        // of DEMO.MV2 would be the exact match and win.
        for (const char* other : {"template/demo.mv1", "template/demo.mv2", "template/demo.mv3"})
            if (!sameLettersForTest(other, c.file)) b.s.pc.files.put(other, "wrong\r\n");
        b.s.pc.files.put(c.file, c.text + "\r\n");
        ASSERT_EQ(b.generate("demo"), "OK");
        EXPECT_EQ(b.asmBody(), c.text + "\r\n");
    }
}

TEST(TemplateBody, TheExactNameIsPreferred) {
    Body b;
    // The uppercase name is stored first and also sorts first, so taking the first match
    // regardless of case would give "upper".
    b.s.pc.files.put("template/DEMO.mv2", "upper\r\n");
    b.s.pc.files.put("template/demo.mv2", "exact\r\n");
    ASSERT_EQ(b.generate("demo"), "OK");
    EXPECT_EQ(b.asmBody(), "exact\r\n");
}

TEST(TemplateBody, AMissingBodyKeepsTheHeaderLines) {
    // Two levels need demo.mv1. The body for another plane count is there but must not be used
    // instead. The header remains in the file here, unlike after the failures further down.
    Body b(2);
    b.s.pc.files.put("template/demo.mv2", "for 4 levels\r\n");
    EXPECT_EQ(b.generate("demo"), "Can't open the template: templatedemo.mv1 !");
    EXPECT_EQ(b.s.pc.files.text("PIC.asm"), kHeader);
    EXPECT_EQ(b.s.pc.files.openOutputs, 0);
}

TEST(TemplateBody, WithoutCompressionTheAssemblyFileIsDeleted) {
    Body b;
    // The body exists, so only the missing compression can be the cause of the refusal.
    b.s.pc.files.put("template/demo.mv2", "x\r\n");
    EXPECT_EQ(b.generate("demo", false), "BIN has to be compressed to use templates !");
    EXPECT_FALSE(b.s.pc.files.has("PIC.asm"));
    EXPECT_EQ(b.s.pc.files.openOutputs, 0);
}

TEST(TemplateBody, AFailedReadLeavesNoHalfWrittenFile) {
    Body b;
    b.s.pc.files.put("template/demo.mv2", std::string(20000, 'a'));
    // The error comes 9000 bytes into a body of 20000, so the read fails partway rather than at
    // the start. The output must then be removed and both handles closed.
    b.s.pc.files.readErrorAt["template/demo.mv2"] = 9000;
    EXPECT_EQ(b.generate("demo"), "Couldn't read the template: templatedemo.mv2 !");
    EXPECT_FALSE(b.s.pc.files.has("PIC.asm"));
    EXPECT_EQ(b.s.pc.files.openInputs, 0);
    EXPECT_EQ(b.s.pc.files.openOutputs, 0);
}

TEST(TemplateBody, ABodyOverFourMegabytesIsRefusedUnread) {
    // The limit itself, 4194304 bytes, is still accepted, and one byte more is refused. That no
    // read took place shows that the size is checked before any of the body is loaded.
    for (std::size_t size : {std::size_t{4} << 20, (std::size_t{4} << 20) + 1}) {
        SCOPED_TRACE(size);
        Body b;
        b.s.pc.files.put("template/demo.mv2", std::string(size, 'a'));
        const bool tooBig = size > (std::size_t{4} << 20);
        EXPECT_EQ(b.generate("demo"),
                  tooBig ? "Template too big (over 4 MB): templatedemo.mv2 !" : "OK");
        EXPECT_EQ(b.s.pc.files.has("PIC.asm"), !tooBig);
        if (tooBig) {
            EXPECT_EQ(b.s.pc.files.readCalls, 0u);
        }
        EXPECT_EQ(b.s.pc.files.openInputs, 0);
    }
}

TEST(TemplateBody, AFullDiskLeavesNoHalfWrittenFile) {
    Body b;
    std::string body;
    // Each line written is longer than 10 bytes, so 2000 of them go well past the limit of 10000
    // and the write fails partway.
    for (int i = 0; i < 2000; ++i) body += "             dc.w ~s\r\n";
    b.s.pc.files.put("template/demo.mv2", body);
    b.s.pc.files.writeLimit = 10000;
    EXPECT_EQ(b.generate("demo"), "Couldn't write the file: PIC.asm !");
    EXPECT_FALSE(b.s.pc.files.has("PIC.asm"));
}

// ---- Questions in the dialogs ---------------------------------------------

TEST(TemplateQuestions, AreAskedInAnInputBoxOverTheProgressBox) {
    Body b;
    b.s.pc.files.put("template/demo.mv2", "speed: dc.w ~?Speed'\r\n");
    // There is no Enter after the 5, so the keys run out while the input box is still open. The
    // exception leaves the boxes on the screen, where the checks below can look at them.
    b.s.keys().type("5");
    showMessageBox(b.s.app.ui, "Exporting ASM !", "Generating ASM......");
    EXPECT_THROW(b.generate("demo"), sim::OutOfKeys);
    EXPECT_TRUE(rowHolds(b.s.screen(), 37, 12, "Speed?"));
    EXPECT_TRUE(attrsAre(b.s.screen(), 28, 10, 25, 0x4A)) << "the progress box's top shows";
    EXPECT_TRUE(rowHolds(b.s.screen(), 31, 14, "5"));
}

TEST(TemplateQuestions, TheAnswerOrNothingOnEscIsInserted) {
    struct Case {
        std::string keys;
        std::string written;
    };
    // Enter alone and Esc both insert nothing, and Esc also throws away the 9 already typed. In
    // each case the export goes on and the text after ~? stays in the line.
    for (const Case& c :
         {Case{"42\r", "speed: dc.w 42Speed'\r\n"}, Case{"\r", "speed: dc.w Speed'\r\n"},
          Case{"9\x1b", "speed: dc.w Speed'\r\n"}}) {
        Body b;
        b.s.pc.files.put("template/demo.mv2", "speed: dc.w ~?Speed'\r\n");
        b.s.keys().type(c.keys);
        const TextPage before = b.s.screen().page();
        ASSERT_EQ(b.generate("demo"), "OK");
        EXPECT_EQ(b.asmBody(), c.written);
        EXPECT_TRUE(b.s.screen().page() == before) << "the input box gave back the screen";
    }
}

TEST(TemplateQuestions, TheWholeRow12FlowWithATemplate) {
    SimApp s;
    s.pc.files.put("template/demo.mvt", "Morvane Template\r\nDemo\r\n");
    s.pc.files.put("template/demo.mv3", "; ~d\r\n  dc.w ~s,~?Delay'\r\n  incbin \"~f.bin\"\r\n");
    scanTemplates(s.pc.files, s.app.templates);
    loadPicture(s.app, 240, 128, 7, mixedGray);
    const TextPage before = s.screen().page();
    // The keys answer in turn the file name, the description, the template list, where one Down
    // leads to Demo, and the question about the delay. They must all be queued before the command
    // starts.
    s.keys().type("pic\rSunset\r").down().enter().type("3\r");
    saveBinAsmCommand(s.app);
    // Leftover keys would mean that a dialog the script counts on never appeared.
    EXPECT_TRUE(s.keys().queue.empty());
    EXPECT_EQ(s.pc.files.text("pic.asm"),
              kHeader + "; Sunset\r\n  dc.w 3840,3Delay'\r\n  incbin \"pic.bin\"\r\n");
    EXPECT_EQ(s.pc.files.bytes("pic.bin")[8], 2);
    EXPECT_TRUE(s.screen().page() == before);
    EXPECT_TRUE(s.pc.speaker.tones.empty());
}

}  // namespace
}  // namespace mv::test
