// What the real terminal sends to show the text page, with readable stand-ins
// for the escape sequences, and how PC colours become terminal colours.
#include <gtest/gtest.h>

#include <string>

#include "platform/real/terminal/TerminalColours.h"
#include "platform/real/terminal/TerminalPage.h"

namespace mv::real {
namespace {

// Built by appending: a literal before a temporary string trips GCC 12's restrict
// check under -O2.
std::string bracketed(char open, const std::string& inside, char close) {
    std::string s(1, open);
    s += inside;
    s += close;
    return s;
}

// Moves become "<row,column>", counted from 0, and attributes their decimal number in braces, so
// 0x4F reads "{79}". The codes must stay free of blanks and capital letters, because tests count
// those in the output to count drawn cells.
TerminalCodes readableCodes(bool lastCellScrolls = false) {
    TerminalCodes c;
    c.moveTo = [](int row, int column) {
        return bracketed('<', std::to_string(row) + ',' + std::to_string(column), '>');
    };
    for (int a = 0; a < 256; ++a)
        c.attributes[static_cast<std::size_t>(a)] = bracketed('{', std::to_string(a), '}');
    c.clear = "[clear]";
    c.hideCursor = "[hide]";
    c.showCursor = "[show]";
    c.lastCellScrolls = lastCellScrolls;
    return c;
}

// A page holds two bytes per cell, the character and then its attribute, hence the step of 2.
TextPage blankPage(std::uint8_t attribute = 0x07) {
    TextPage p{};
    for (std::size_t i = 0; i < kPageBytes; i += 2) {
        p[i] = ' ';
        p[i + 1] = attribute;
    }
    return p;
}

// Column and row count from 1, as in the calls of update, while the expected moves count from 0.
// Column 13 of row 8 is cell 7 * 80 + 12 = 572, at byte 1144.
void put(TextPage& p, int column, int row, std::uint8_t ch, std::uint8_t attr) {
    std::size_t i = static_cast<std::size_t>((row - 1) * kColumns + (column - 1)) * 2;
    p[i] = ch;
    p[i + 1] = attr;
}

// Counts overlapping finds too, as the search goes on one character after the last one.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The renderer remembers what it has sent, and each update returns only what is needed to get from
// there to the page. Tests therefore call draw() once first to have the full first drawing out of
// the way. GoogleTest makes a new fixture for each test, so nothing carries over.
struct TerminalRenderer : ::testing::Test {
    PageRenderer renderer{readableCodes()};
    TextPage page = blankPage();
    std::string draw(int column = 1, int row = 1, bool cursor = false) {
        return renderer.update(page, column, row, cursor, 80, 25);
    }
};

TEST_F(TerminalRenderer, FirstUpdateClearsAndDrawsEveryCell) {
    std::string out = draw();
    // rfind with position 0 can only match at the very start, so this checks the prefix.
    EXPECT_EQ(out.rfind("[clear]", 0), 0u);
    // 80 columns by 25 rows, all blank.
    EXPECT_EQ(count(out, " "), 2000u);
    EXPECT_EQ(count(out, "{7}"), 1u) << "one attribute change for a page of one colour";
    EXPECT_EQ(count(out, "<"), 25u) << "one move per row: the cursor is unsure after column 80";
    EXPECT_EQ(draw(), "") << "nothing changed, nothing sent";
}

// B follows A in the next cell with the same attribute, so it needs neither a move nor a colour
// change. C needs both.
TEST_F(TerminalRenderer, SendsOnlyChangedCells) {
    draw();
    put(page, 13, 8, 'A', 0x4F);
    put(page, 14, 8, 'B', 0x4F);
    put(page, 40, 20, 'C', 0x07);
    EXPECT_EQ(draw(), "<7,12>{79}AB<19,39>{7}C");
    put(page, 14, 8, 'B', 0x1F);  // the attribute alone changes
    EXPECT_EQ(draw(), "<7,13>{31}B");
}

// Each step builds on where the one before left the terminal's cursor and attribute.
TEST_F(TerminalRenderer, CursorIsPlacedAndShownOnlyWhenAsked) {
    draw();
    // Column 31 of row 14 is sent as row 13, column 30.
    EXPECT_EQ(draw(31, 14, true), "<13,30>[show]");
    EXPECT_EQ(draw(31, 14, true), "");
    put(page, 31, 14, 'x', 0x70);
    EXPECT_EQ(draw(32, 14, true), "{112}x") << "the cursor already stands after the letter";
    EXPECT_EQ(draw(32, 14, false), "[hide]");
    put(page, 1, 1, 'y', 0x70);
    // No attribute is sent either: 0x70 is still set from the x.
    EXPECT_EQ(draw(32, 14, false), "<0,0>y") << "a hidden cursor is not moved back";
}

// Both invalidate() and notice() make the renderer forget what the terminal shows, so the next
// update starts from a cleared screen.
TEST_F(TerminalRenderer, InvalidateRedrawsTheWholePage) {
    draw();
    renderer.invalidate();
    std::string out = draw();
    EXPECT_EQ(out.rfind("[clear]", 0), 0u);
    EXPECT_EQ(count(out, " "), 2000u);
    EXPECT_EQ(count(out, "[hide]"), 1u) << "whoever had the terminal may have shown the cursor";
    std::string notice = renderer.notice("too small", 20);
    EXPECT_EQ(notice, "[clear][hide]<0,0>too small");
    EXPECT_EQ(count(draw(), " "), 2000u) << "after the notice the page is drawn again in full";
}

// Each line starts with its own move, and the blank at a break is dropped. The text is 53
// characters long, so it fits at 53 and breaks at 52. At 6 columns "terminal" is cut to "termin"
// and "al", and "of" still fits behind "al", but "needs" does not fit behind "e". Zero columns
// must end too, with no text.
TEST(TerminalPage, NoticeIsWrappedAtWordsToTheWidth) {
    const std::string text = "Morvane needs a terminal of at least 80x25 characters";
    struct Case {
        int columns;
        std::string lines;
    };
    const Case cases[] = {
        {80, "<0,0>Morvane needs a terminal of at least 80x25 characters"},
        {53, "<0,0>Morvane needs a terminal of at least 80x25 characters"},
        {52, "<0,0>Morvane needs a terminal of at least 80x25<1,0>characters"},
        {40, "<0,0>Morvane needs a terminal of at least<1,0>80x25 characters"},
        {16, "<0,0>Morvane needs a<1,0>terminal of at<2,0>least 80x25<3,0>characters"},
        // A word longer than the line is cut into pieces that fit.
        {6,
         "<0,0>Morvan<1,0>e<2,0>needs<3,0>a<4,0>termin<5,0>al of<6,0>at<7,0>least<8,0>80x25<9,"
         "0>charac<10,0>ters"},
        {0, "<0,0>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns");
        PageRenderer renderer(readableCodes());
        EXPECT_EQ(renderer.notice(text, c.columns), "[clear][hide]" + c.lines);
    }
}

// Codes below 32 have glyphs of their own in CP437, except 0, which is shown as a blank.
TEST(TerminalPage, Cp437GlyphsAreSentAsUtf8) {
    struct Case {
        std::uint8_t code;
        const char* utf8;
    };
    const Case cases[] = {
        {196, "\u2500"}, {205, "\u2550"}, {220, "\u2584"}, {223, "\u2580"}, {130, "\u00e9"},
        {0, " "},        {1, "\u263a"},   {127, "\u2302"}, {255, "\u00a0"}, {'M', "M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        PageRenderer r{readableCodes()};
        TextPage p = blankPage();
        // Draws the blank page first, so the second update holds just the one cell. Code 0
        // replaces a blank that looks the same and is sent all the same, as its page byte differs.
        r.update(p, 1, 1, false, 80, 25);
        put(p, 5, 3, c.code, 0x07);
        EXPECT_EQ(r.update(p, 1, 1, false, 80, 25), std::string("<2,4>") + c.utf8);
    }
}

// The cell is held back only if the terminal scrolls after it and is exactly 80 by 25. With one
// more column or row it is not the terminal's last cell. Y beside it shows that the rest of the
// row is still drawn.
TEST(TerminalPage, BottomRightCellIsLeftAloneWhereItWouldScroll) {
    struct Case {
        bool scrolls;
        int columns;
        int rows;
        bool drawn;
    };
    const Case cases[] = {
        {true, 80, 25, false}, {true, 81, 25, true}, {true, 80, 26, true}, {false, 80, 25, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows << " scrolls " << c.scrolls);
        PageRenderer r{readableCodes(c.scrolls)};
        TextPage p = blankPage();
        r.update(p, 1, 1, false, c.columns, c.rows);
        put(p, 80, 25, 'Z', 0x07);
        put(p, 79, 25, 'Y', 0x07);
        EXPECT_EQ(r.update(p, 1, 1, false, c.columns, c.rows), c.drawn ? "<24,78>YZ" : "<24,78>Y");
    }
}

// A page of 25 rows on 24 loses its first or last row, preferably one that is blank.
TEST(TerminalPage, TwentyFourRowsLeaveOutARowNothingIsDrawnOn) {
    struct Case {
        const char* what;
        bool firstRowDrawn;
        bool lastRowDrawn;
        int firstShown;  // the page row on the terminal's first row
    };
    const Case cases[] = {{"a blank first row is left out", false, true, 2},
                          {"else a blank last row", true, false, 1},
                          {"both drawn: the first goes", true, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageRenderer r{readableCodes()};
        TextPage p = blankPage();
        if (c.firstRowDrawn) put(p, 5, 1, 'A', 0x07);
        if (c.lastRowDrawn) put(p, 5, 25, 'Z', 0x1F);  // a dialog's frame on row 25
        put(p, 7, 12, 'M', 0x07);
        std::string out = r.update(p, 9, 12, true, 80, 24);
        // Rows left out at the top. The M is on page row 12, which is 11 counted from 0, so it is
        // expected on terminal row 10 when the first row goes and on 11 when the last one does.
        // The cursor has to shift by the same amount.
        const int offset = c.firstShown - 1;
        const std::string row = bracketed('<', std::to_string(11 - offset), ',');
        EXPECT_NE(out.find(row + "0>      M"), std::string::npos) << out;
        EXPECT_EQ(out.find("A") != std::string::npos, c.firstShown == 1) << out;
        EXPECT_EQ(out.find("Z") != std::string::npos, c.firstShown == 2) << out;
        EXPECT_NE(out.find(row + "8>[show]"), std::string::npos) << "the cursor on its own cell";
        // Only cells contribute these characters, so the sum is the number of cells drawn.
        EXPECT_EQ(count(out, " ") + count(out, "A") + count(out, "Z") + count(out, "M"), 80u * 24)
            << "one terminal row fewer";
    }
}

// At first the A keeps row 1 in view and the blank row 25 is left out. Then row 1 is blank and row
// 25 is in use, so the view shifts by one and the remembered cells no longer match any terminal
// row.
TEST(TerminalPage, ADialogReachingTheLastRowMovesThePageUpWhole) {
    PageRenderer r{readableCodes()};
    TextPage p = blankPage();
    put(p, 1, 1, 'A', 0x07);
    r.update(p, 1, 1, false, 80, 24);
    put(p, 1, 1, ' ', 0x07);
    put(p, 40, 25, 'Z', 0x1F);
    std::string out = r.update(p, 1, 1, false, 80, 24);
    EXPECT_EQ(out.rfind("[clear]", 0), 0u) << "every row moved: all drawn again";
    // Page row 25 is now the terminal's last, row 23 counted from 0: 39 blanks, then the Z in
    // column 40.
    std::string row = std::string(39, ' ') + "{31}Z";
    row.insert(0, "<23,0>");
    EXPECT_NE(out.find(row), std::string::npos) << out;
}

// PC colours have blue in bit 0 and red in bit 2, ANSI colours the other way round, so those two
// bits change places. Blue 1 becomes 4 and brown 6 becomes 3; the bright bit 8 stays.
TEST(TerminalColours, PcColourNumbersBecomeAnsiNumbers) {
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int vga = 0; vga < 16; ++vga) {
        SCOPED_TRACE(vga);
        EXPECT_EQ(vgaToAnsi(vga), ansi[vga]);
    }
}

// Truecolour wins whatever the other two say. Redefining needs at least 16 colours: with 8 the
// mode is eight even if the terminal could redefine them.
TEST(TerminalColours, ModeFollowsWhatTheTerminalCan) {
    struct Case {
        int colours;
        bool truecolour;
        bool canRedefine;
        ColourMode mode;
    };
    const Case cases[] = {
        {256, true, true, ColourMode::direct},     {8, true, false, ColourMode::direct},
        {256, false, true, ColourMode::redefined}, {16, false, true, ColourMode::redefined},
        {256, false, false, ColourMode::sixteen},  {8, false, true, ColourMode::eight},
        {2, false, false, ColourMode::none},       {-1, false, false, ColourMode::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.colours << " " << c.truecolour << " " << c.canRedefine);
        EXPECT_EQ(chooseColourMode(c.colours, c.truecolour, c.canRedefine), c.mode);
    }
    EXPECT_EQ(redefinedBase(256), 16) << "the user's own 16 colours are left alone";
    EXPECT_EQ(redefinedBase(16), 0);
}

// The conversion must round up, since the way back cuts off. For v = 1, rounding down gives 3 and
// 3 * 255 / 1000 is 0, while 4 gives 1.
TEST(TerminalColours, PermilleSurvivesTheWayBack) {
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        int p = toPermille(v);
        EXPECT_LE(p, 1000);
        EXPECT_EQ(p * 255 / 1000, v) << "initc scales back with p * 255 / 1000";
    }
}

// The low four bits of the attribute are the foreground, the high four the background. Redefined
// colours are the PC numbers plus the base: 0x4F with base 16 gives 31 and 20. With eight colours
// a bright foreground becomes bold, as in 0x1C, while a bright background loses its brightness: in
// 0x94, 9 is shown as 1, ANSI 4.
TEST(TerminalColours, CellColoursPerMode) {
    struct Case {
        ColourMode mode;
        std::uint8_t attribute;
        int base;
        CellColours expected;
    };
    const Case cases[] = {
        {ColourMode::direct, 0x1C, 0, {0xFF5555, 0x0000AA, false, false}},
        {ColourMode::redefined, 0x4F, 16, {31, 20, false, false}},
        {ColourMode::sixteen, 0x1C, 0, {9, 4, false, false}},
        {ColourMode::sixteen, 0x6E, 0, {11, 3, false, false}},
        {ColourMode::eight, 0x1C, 0, {1, 4, true, false}},
        {ColourMode::eight, 0x94, 0, {1, 4, false, false}},
        {ColourMode::none, 0x4F, 0, {0, 0, true, true}},
        {ColourMode::none, 0x1F, 0, {0, 0, true, false}},
        {ColourMode::none, 0x07, 0, {0, 0, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " attribute " << int(c.attribute));
        CellColours got = cellColours(c.mode, c.attribute, c.base);
        EXPECT_EQ(got.foreground, c.expected.foreground);
        EXPECT_EQ(got.background, c.expected.background);
        EXPECT_EQ(got.bold, c.expected.bold);
        EXPECT_EQ(got.reverse, c.expected.reverse);
    }
    // The leading 0 resets all attributes, so the sequence does not depend on what was set before
    // it. Then 38;2 sets the foreground and 48;2 the background as red, green and blue.
    EXPECT_EQ(directColourSgr(0x4F), "\x1b[0;38;2;255;255;255;48;2;170;0;0m");
    // Colour 6 is brown, with its green at half strength: 85 instead of 170.
    EXPECT_EQ(directColourSgr(0x06), "\x1b[0;38;2;170;85;0;48;2;0;0;0m");
}

}  // namespace
}  // namespace mv::real
