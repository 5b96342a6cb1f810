// Names and texts from outside cannot drive the terminal or break the ASM-file:
// morvane-convert's lines quote names as ls does, the menu shows control bytes
// as escapes, and texts that would add lines to the program are refused.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "export/Export.h"
#include "platform/TextEscape.h"
#include "platform/real/terminal/TerminalInput.h"
#include "tests/export_helpers.h"
#include "tests/import_fixtures.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

// quotedName has three forms to show. A plain name stays bare, a name with characters special to a
// shell goes into single quotes, and a name with a control byte, broken UTF-8 or a single quote
// becomes $'...' with escapes.
TEST(QuotedName, ControlCharactersAndBrokenUtf8BecomeEscapes) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // Position counts as well as content: ~home#1.png needs quotes because the tilde comes first,
    // home~#1.png does not. The bytes c2 9b and e2 80 ae are valid UTF-8, yet they must be escaped
    // byte by byte, since they encode a terminal control and a text direction override. Some
    // literals are split because a hex escape would otherwise swallow the digits after it.
    for (const Case& c : {
             Case{"rose.png", "rose.png"},
             Case{"dir/r\xc3\xb6se-1_2.png", "dir/r\xc3\xb6se-1_2.png"},
             Case{"my rose.png", "'my rose.png'"},
             Case{"a$b.png", "'a$b.png'"},
             Case{"~home#1.png", "'~home#1.png'"},
             Case{"home~#1.png", "home~#1.png"},
             Case{"it's.png", "$'it\\'s.png'"},
             Case{"evil\x1b]0;PWNED\a\x1b[31mred.png", "$'evil\\e]0;PWNED\\a\\e[31mred.png'"},
             Case{"cr\rhidden.png", "$'cr\\rhidden.png'"},
             Case{"two\nlines\t.png", "$'two\\nlines\\t.png'"},
             Case{"del\x7f\x01.png", "$'del\\x7f\\x01.png'"},
             Case{"raw\x9b"
                  "31m.png",
                  "$'raw\\x9b31m.png'"},
             Case{"c1\xc2\x9b"
                  "31m.png",
                  "$'c1\\xc2\\x9b31m.png'"},
             Case{"cut\xc3", "$'cut\\xc3'"},
             Case{"long\xc0\xaf.png", "$'long\\xc0\\xaf.png'"},
             Case{"back\\slash\x1b", "$'back\\\\slash\\e'"},
             Case{"bidi\xe2\x80\xae"
                  "gnp.exe",
                  "$'bidi\\xe2\\x80\\xaegnp.exe'"},
         }) {
        // The trace takes the escaped form, so a failing case does not send its raw bytes to the
        // terminal that runs the tests.
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(quotedName(c.name), c.shown);
    }
}

// ---- morvane-convert's lines ----------------------------------------------------

struct Ran {
    // Stays -1 when no pipe could be made.
    int status = -1;
    std::string out, err;
};

// Runs the real program in a child process with the folder as its working directory, so tests can
// pass relative names. It returns the exit status and both output streams, read apart.
Ran runConvert(const std::vector<std::string>& args, const std::string& folder) {
    int out[2], err[2];
    if (::pipe(out) || ::pipe(err)) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Descriptors 1 and 2 now hold their own copies of the write ends, so the originals can go
        // and the program inherits no spare pipe ends.
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // test process. Status 120 means the folder could not be entered and 121 that the program
        // could not be started, so neither passes for the 0, 1 or 2 the tests expect.
        if (::chdir(folder.c_str()) != 0) ::_exit(120);
        // execv wants an array of non-const pointers ended by a null pointer. The pointers refer
        // to the strings in args, which stay alive until the process image is replaced.
        std::vector<char*> argv{const_cast<char*>(MV_CONVERT_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MV_CONVERT_BINARY, argv.data());
        ::_exit(121);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends by now. With one still open, read would never report
    // the end of that stream.
    Ran r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Both pipes are drained in one loop: reading one to its end first could block the child once
    // the other pipe is full. The 30 seconds limit each wait for an event, not the whole run.
    for (int open = 2; open > 0 && ::poll(fds, 2, 30000) > 0;) {
        for (pollfd& p : fds) {
            // A pipe whose writer has gone may report POLLHUP without POLLIN. It must still be
            // read, as only the read that returns 0 retires it.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(p.fd);
                // poll skips entries with a negative descriptor, so the array keeps its size while
                // the other stream is still being read.
                p.fd = -1;
                --open;
                continue;
            }
            (p.fd == out[0] ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which matches no expected value.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Bytes that would move, recolour or retitle the terminal, or hide a line.
::testing::AssertionResult harmless(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F are control characters that UTF-8 writes as c2 followed by 80 to 9f, so
        // c2 9b is the same control as a single 9b. The length is tested first, so a c2 at the
        // very end reads nothing past the text.
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        // A newline is let through because the program's own lines end with one; tests that care
        // about extra lines compare the whole text or count the newlines. Byte 9b fails wherever
        // it stands, even within a longer valid character.
        if ((c < 0x20 && c != '\n') || c == 0x7F || c == 0x9B || c1)
            return ::testing::AssertionFailure() << "byte " << int(c) << " at " << i;
    }
    return ::testing::AssertionSuccess();
}

// Makes a black and white BMP in which each third pixel, counted on across the rows, is white:
// pixels 0, 3, 6 and so on, which is 22 of the 64 in an 8 x 8 picture.
std::vector<std::uint8_t> paletteBmp(int width, int height) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.colours = {Colour{0, 0, 0, 0}, Colour{255, 255, 255, 0}};
    for (int i = 0; i < width * height; ++i) layout.indices.push_back(i % 3 == 0);
    return makeBmp(layout);
}

struct HostileName {
    std::string name;
    std::string quoted;
};

// One name for each way in: escape sequences, a carriage return, a newline, and the 9b control
// both as UTF-8 and as a raw byte. The list is built on the first call and shared after that.
const std::vector<HostileName>& hostileNames() {
    static const std::vector<HostileName> names = {
        {"evil\x1b]0;PWNED\a\x1b[31mred.png", "$'evil\\e]0;PWNED\\a\\e[31mred.png'"},
        {"cr\rhides.png", "$'cr\\rhides.png'"},
        {"nl\nline.png", "$'nl\\nline.png'"},
        {"c1\xc2\x9b"
         "2J.png",
         "$'c1\\xc2\\x9b2J.png'"},
        {"raw\x9b"
         "2J.png",
         "$'raw\\x9b2J.png'"},
    };
    return names;
}

TEST(ConvertLines, AHostileInputNameIsQuotedInTheFailureAndTheNote) {
    for (const HostileName& h : hostileNames()) {
        SCOPED_TRACE(h.quoted);
        TempFolder folder;
        // The file exists but holds no picture, so the failure comes from its content and the
        // message has to name it.
        writeBytes(folder / h.name, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}, 0644);
        Ran failed = runConvert({h.name, "-o", "out.bin"}, folder.path());
        EXPECT_EQ(failed.status, 1);
        // Comparing the whole text also proves that the newline in one of the names did not split
        // the message into two lines.
        EXPECT_EQ(failed.err, "morvane-convert: " + h.quoted + ": Unknown picture format !\n");
        EXPECT_TRUE(harmless(failed.err));

        // Wider than the screen: shrunk, with the note that names the input.
        writeBytes(folder / h.name, paletteBmp(300, 10), 0644);
        // The same name now holds a picture that loads, so the run succeeds and the name reaches
        // the error stream through the note instead.
        Ran noted = runConvert({"-v", h.name, "-o", "out.bin"}, folder.path());
        EXPECT_EQ(noted.status, 0) << noted.err;
        EXPECT_EQ(noted.err, h.quoted + ": Scaled from 300x10\n");
        EXPECT_TRUE(harmless(noted.err));
    }
}

TEST(ConvertLines, HostileArgumentsInUsageErrorsAndOutputNamesAreEscaped) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", paletteBmp(8, 8), 0644);
    // A directory already has the output's name, so the last case gets past the argument checks
    // and fails on writing. That is why it expects status 1 where the usage errors expect 2.
    std::filesystem::create_directory(folder / "out\x1b[2J.bin");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;  // what the line holds where the argument was
    };
    for (const Case& c : {
             Case{{"a.bmp", "-o", "x\x1b[2J.txt"}, 2, "x\\e[2J.txt"},
             Case{{"a.bmp", "--raw", "1\r0x10", "-o", "x.bin"}, 2, "1\\r0x10"},
             Case{{"a.bmp", "--send", "\x1b]0;t\a"}, 2, "\\e]0;t\\a"},
             Case{{"a.bmp", "-o", "out\x1b[2J.bin"}, 1, "out\\e[2J.bin"},
         }) {
        SCOPED_TRACE(c.shown);
        Ran r = runConvert(c.args, folder.path());
        EXPECT_EQ(r.status, c.status);
        // Only the escaped argument is looked for, so the wording around it may change without
        // breaking this test.
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_TRUE(harmless(r.err)) << r.err;
    }
}

// ---- The menu -------------------------------------------------------------------

TEST(MenuNames, ControlBytesOfANameOrTextShowAsEscapes) {
    {
        SCOPED_TRACE("Tab completion in the load box");
        SimApp s;
        s.pc.files.put("a\x1b[31m.bmp", paletteBmp(8, 8));
        // No Enter follows the Tab, so the command runs out of keys while the box is still up and
        // its text can be read from the screen.
        s.keys().type("a\t");
        ASSERT_TRUE(runsOutOfKeys([&] { loadBmpCommand(s.app); }));
        // The name has 10 bytes but takes 11 columns, as the escape byte shows as two characters.
        // The blanks after it show that nothing is left over behind the name.
        EXPECT_TRUE(rowHolds(s.screen(), 31, 14, "a\\e[31m.bmp    "));
        // The name itself is the file's: Enter loads it.
        SimApp loads;
        loads.pc.files.put("a\x1b[31m.bmp", paletteBmp(8, 8));
        loads.keys().type("a\t\r");
        loadBmpCommand(loads.app);
        EXPECT_FALSE(loads.app.picture.isEmpty);
        EXPECT_EQ(loads.app.picture.width, 8);
    }
    {
        SCOPED_TRACE("a template's description in the list");
        SimApp s;
        // The second line of the .mvt file is the description the list shows. It holds an escape
        // byte and a tab, and both must come out as visible text.
        s.pc.files.put("template/red.mvt", "Morvane Template\r\nRed\x1b[31m\ttail\r\n");
        scanTemplates(s.pc.files, s.app.templates);
        loadPicture(s.app, 16, 16, 4, mixedGray);
        // The name and the description are answered, which leaves the command waiting at the list
        // of programs.
        s.keys().type("pic\rSunset\r");
        ASSERT_TRUE(runsOutOfKeys([&] { saveBinAsmCommand(s.app); }));
        EXPECT_TRUE(screenShows(s.screen(), "Red\\e[31m\\ttail")) << s.screen().rowText(12);
    }
    {
        SCOPED_TRACE("an error box naming a template");
        SimApp s;
        s.pc.files.put("template/t\a.mvt", "Morvane Template\r\nBell\r\n");
        scanTemplates(s.pc.files, s.app.templates);
        loadPicture(s.app, 16, 16, 4, mixedGray);
        // Down moves from the Standard program to the template. Only its .mvt file exists, so
        // opening the .mv2 that goes with 4 levels fails and the error box has to show the name.
        s.keys().type("pic\rSunset\r").down().enter();
        ASSERT_TRUE(runsOutOfKeys([&] { saveBinAsmCommand(s.app); }));
        EXPECT_TRUE(screenShows(s.screen(), "Can't open the template: templatet\\a.mv2 !"));
    }
}

// ---- Texts that go into the ASM-file ----------------------------------------------

TEST(AsmTexts, TheCommandRefusesControlCharactersAndQuotesWhereTheyWouldBreakLines) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", paletteBmp(8, 8), 0644);
    std::filesystem::create_directory(folder / "template");
    writeBytes(folder / "template/demo.mvt",
               {'M', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'T', 'e', 'm', 'p', 'l', 'a', 't', 'e',
                '\n', 'D', '\n'},
               0644);
    // The template asks a question, so the answer given on the command line has a place to go. The
    // case that uses it runs with -p 1, to match the .mv1 file.
    writeBytes(folder / "template/demo.mv1", {'~', '?', 'Q', '\n'}, 0644);
    struct Case {
        std::vector<std::string> args;
        std::string option;  // the one the line names
    };
    for (const Case& c : {
             // Written out as it is, this description would put an rts instruction on a line of
             // its own in the program.
             Case{{"a.bmp", "-o", "x.asm", "--description", "two\n  rts"}, "--description"},
             Case{{"a.bmp", "-o", "x.asm", "--description", "bell\a"}, "--description"},
             Case{{"a.bmp", "-o", "x.asm", "-p", "1", "--template", "demo", "--answer", "5\r\nrts"},
                  "--answer"},
             Case{{"a.bmp", "-o", "a\"b.asm"}, "-o"},
             Case{{"a.bmp", "-o", "a\tb.asm"}, "-o"},
         }) {
        SCOPED_TRACE(c.option);
        Ran r = runConvert(c.args, folder.path());
        EXPECT_EQ(r.status, 2);
        // rfind with position 0 can match only at the start, so the line must begin with the
        // option at fault.
        EXPECT_EQ(r.err.rfind("morvane-convert: " + c.option + " ", 0), 0u) << r.err;
        // The first newline has to be the last character, which means exactly one line. An empty
        // text would pass here, but it has already failed the check above.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(harmless(r.err));
    }
    // The .bin names are checked too, because a refusal has to come before either file of the pair
    // is written.
    for (const char* written : {"x.asm", "x.bin", "a\"b.asm", "a\"b.bin", "a\tb.bin"})
        EXPECT_FALSE(std::filesystem::exists(folder / written)) << written;

    // Named after the input, the refusal is that input's, and nothing of it is written.
    writeBytes(folder / "q\"uote.bmp", paletteBmp(8, 8), 0644);
    // One bad input does not stop the batch: a.bmp is still converted, while the status becomes 1
    // for the other. A double quote is no control byte, so that name is shown in plain single
    // quotes.
    Ran batch = runConvert({"-d", "out", "--format", "asm", "a.bmp", "q\"uote.bmp"}, folder.path());
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.err.find("morvane-convert: 'q\"uote.bmp': "), std::string::npos) << batch.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "out/a.asm"));
    EXPECT_FALSE(std::filesystem::exists(folder / "out/q\"uote.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder / "out/q\"uote.asm"));
}

TEST(AsmTexts, TheGeneratorRefusesThemAndLeavesNoAsmFile) {
    struct Case {
        const char* what;
        Text name, description, answer;
    };
    // Each case spoils one text and keeps the others harmless, so a refusal can only come from the
    // text named in it.
    for (const Case& c : {
             Case{"a quote in the name", "a\"b", "d", ""},
             Case{"a control byte in the name", "a\rb", "d", ""},
             Case{"a line break in the description", "pic", "one\r\n  rts", ""},
             Case{"a line break in an answer", "pic", "d", "5\r\n  rts"},
         }) {
        SCOPED_TRACE(c.what);
        SimApp s;
        s.pc.files.put("template/demo.mv2", "  dc.w ~?Delay'\r\n");
        loadPicture(s.app, 16, 16, 4, mixedGray);
        // Returns the case's answer whatever is asked. It holds a reference to the case, so it
        // must not outlive this turn of the loop.
        TemplateQuestion ask = [&c](const Text&) { return c.answer; };
        ResultText result =
            generateAsmFile(s.pc.files, s.app.picture, c.name, true, c.description, "demo", ask);
        EXPECT_NE(result, "OK");
        EXPECT_TRUE(harmless(result)) << result;
        // The template put in above is the one file allowed, so an ASM-file begun before the
        // refusal would be noticed.
        EXPECT_EQ(s.pc.files.files.size(), 1u) << "only the template is there";
    }
}

TEST(AsmTexts, TheMenuRefusesAQuotedNameBeforeTheBinFile) {
    SimApp s;
    loadPicture(s.app, 16, 16, 4, mixedGray);
    // Only the name is typed. The refusal must come right after it, so the keys run out at the
    // error box and no description is asked for.
    s.keys().type("a\"b\r");
    ASSERT_TRUE(runsOutOfKeys([&] { saveBinAsmCommand(s.app); }));
    EXPECT_TRUE(screenShows(s.screen(), "ERROR: Writing BIN-file"));
    EXPECT_TRUE(screenShows(s.screen(), "No \" or control characters in an ASM-file's name"));
    EXPECT_TRUE(s.pc.files.files.empty());
}

// What a terminal sends for control keys and a paste reaches the input box as keys;
// none of them puts a control byte into the description.
TEST(AsmTexts, NoControlByteTypedOrPastedReachesTheDescription) {
    real::KeyDecoder decoder;
    // Traced through: Sun is typed, 7f takes back the n, and the paste adds s and et without its
    // tab, which gives Suset. The arrow key, the escape with a letter and the other control bytes
    // add nothing, and the carriage return ends the description.
    decoder.feed(
        std::string("Sun\x01\x02\x7f\x1b[200~s\tet\x1b[201~\x1b[A\x1b"
                    "a\x0b\x0c\r"));
    std::deque<std::uint8_t> decoded;
    decoder.decode(decoded, true);
    SimApp s;
    loadPicture(s.app, 16, 16, 4, mixedGray);
    s.keys().type("pic\r");
    for (std::uint8_t k : decoded) s.keys().key(k);
    s.keys().enter();  // the Standard program
    saveBinAsmCommand(s.app);
    ASSERT_TRUE(s.pc.files.has("pic.asm"));
    // The line breaks on both sides are part of the match, so the description must stand whole on
    // one line with nothing before or after it.
    EXPECT_NE(s.pc.files.text("pic.asm").find("\r\n        dc.b \"Suset (MV v0.2.4)\",0\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace mv::test
