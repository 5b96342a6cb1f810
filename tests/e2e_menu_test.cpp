// The built program in a pseudo-terminal, read through a terminal emulator:
// the main menu's cells and colours, the highlight bar moved by keys as
// terminals send them, and the quit confirmation. It runs with a private
// /dev, so it never sees the machine's ports.
#include <gtest/gtest.h>
#include <termios.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/PtyTerminal.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

constexpr std::uint32_t kBlue = 0x0000AA;
constexpr std::uint32_t kRed = 0xAA0000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kYellow = 0xFFFF55;
constexpr std::uint32_t kLightRed = 0xFF5555;
constexpr std::uint32_t kLightGreen = 0x55FF55;
// It is 26 cells long, so at column 44 it ends at column 69. The three trailing blanks belong to
// it, so a longer text left over from an earlier status would not match.
const std::string kStatus = " Planes: 2 - Mem: Empty   ";

int cellCount(const std::string& utf8) {
    int n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Starts a fresh program for each test and leaves it on the first page. The terminal is declared
// last, so it is destroyed before the two folders it was started with.
struct MenuProgram : ::testing::Test {
    TempFolder work;
    TempFolder launcher;
    std::unique_ptr<PtyTerminal> term;

    void SetUp() override {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so no test touches
        // `term` while it is null.
        if (!canIsolate()) GTEST_SKIP() << "no mount namespace for a private /dev";
        Launch l;
        l.program = MV_BINARY;
        term = std::make_unique<PtyTerminal>(writeLauncher(launcher.path(), l), work.path());
        ASSERT_TRUE(term->waitForAt(44, 21, kStatus)) << term->screenText();
        // The cursor is hidden last: then the whole first page has arrived.
        for (int waited = 0; waited < 5000 && term->cursorVisible(); waited += 20) term->pump(20);
    }

    // The bar covers columns 13-67 of exactly one menu row.
    int barRow() {
        // Returns 0 when no row carries the bar and -1 when more than one does. Neither is a menu
        // row, so callers can compare the result with the row they expect.
        int found = 0;
        for (int row = 8; row <= 20; ++row) {
            // Columns 12 and 68 must be blue, so a bar that is one cell too wide does not count as
            // a bar.
            bool bar = term->background(13, row) == kRed && term->background(67, row) == kRed &&
                       term->foreground(40, row) == kWhite && term->background(12, row) == kBlue &&
                       term->background(68, row) == kBlue;
            if (bar) found = found == 0 ? row : -1;
        }
        return found;
    }

    // Waits until the bar stands on the row and stays there a moment.
    ::testing::AssertionResult barSettlesOn(int row) {
        // Being on the row once is not enough, because the bar can pass it on the way. Five Downs
        // and an Up, for example, may show row 14 before and after row 15. The second look after
        // the pause tells the two apart.
        for (int waited = 0; waited < 5000 && barRow() != row; waited += 20) term->pump(20);
        term->pump(150);
        if (barRow() == row) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the bar is on row " << barRow() << ", expected " << row << "\n"
               << term->screenText();
    }
};

TEST_F(MenuProgram, ShowsTheMenuCellsAndColours) {
    struct Text {
        int column;
        int row;
        std::string text;
    };
    // The frame is 61 cells wide, columns 10 to 70. Its last row is made of three pieces: 34
    // blocks in columns 10-43, the status in 44-69 and one block in 70.
    const Text texts[] = {
        {10, 5, times(61, "\u2580")},
        {21, 6, "*M O R V A N E* v0.2.4"},
        {10, 7, times(61, "\u2550")},
        {26, 8, "Load BMP Picture into memory"},
        {10, 10, times(61, "\u2500")},
        {20, 12, "Save picture as BIN and create ASM-file "},
        {10, 13, times(61, "\u2500")},
        {34, 20, "Exit Morvane"},
        {10, 21, times(34, "\u2584")},
        {44, 21, kStatus},
        {70, 21, "\u2584"},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(testing::Message() << "column " << t.column << " row " << t.row);
        // The length is given in cells, not bytes: a line of 61 blocks takes 183 bytes in UTF-8.
        EXPECT_EQ(term->textAt(t.column, t.row, cellCount(t.text)), t.text);
    }

    struct Colour {
        int column;
        int row;
        std::uint32_t foreground;
        std::uint32_t background;
    };
    // The cells sit on both sides of each colour change. In the title the stars are at columns 21
    // and 35 and the letters run from 22 to 34. The bar's ends, 13 and 67, are red while column 12
    // beside it is blue. The grey on black cells lie outside the frame.
    const Colour colours[] = {
        {21, 6, kLightGreen, kBlue}, {22, 6, kLightRed, kBlue},    {34, 6, kLightRed, kBlue},
        {35, 6, kLightGreen, kBlue}, {37, 6, kWhite, kBlue},       {10, 5, kYellow, kBlue},
        {40, 7, kYellow, kBlue},     {13, 8, kWhite, kRed},        {67, 8, kWhite, kRed},
        {12, 8, kWhite, kBlue},      {13, 9, kWhite, kBlue},       {44, 21, kYellow, kBlue},
        {71, 6, 0xAAAAAA, 0x000000}, {72, 21, 0xAAAAAA, 0x000000}, {11, 22, 0xAAAAAA, 0x000000},
        {9, 6, 0xAAAAAA, 0x000000},
    };
    for (const Colour& c : colours) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " row " << c.row);
        EXPECT_EQ(term->foreground(c.column, c.row), c.foreground);
        EXPECT_EQ(term->background(c.column, c.row), c.background);
    }
    EXPECT_EQ(barRow(), 8);
    // The cursor wait in SetUp gives up silently, so this is where a cursor that stays visible is
    // reported.
    EXPECT_FALSE(term->cursorVisible());
    EXPECT_TRUE(term->altScreen());
}

struct BarCase {
    const char* name;
    std::vector<std::string> keys;
    // Where the bar must end after all keys, counted from its start on row 8.
    int row;
};

// GoogleTest finds this overload through the namespace of the type, so a failing case prints its
// name and not its raw bytes.
void PrintTo(const BarCase& c, std::ostream* os) {
    *os << c.name;
}

class BarMoves : public MenuProgram, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarMoves, ToTheRowTheKeysSelect) {
    // Each string is sent on its own without waiting for the screen, so the keys of one case may
    // still queue up in the terminal.
    for (const std::string& k : GetParam().keys) term->send(k);
    EXPECT_TRUE(barSettlesOn(GetParam().row));
}

std::vector<BarCase> barCases() {
    const std::string up = kUp;
    const std::string down = kDown;
    // Rows 10 and 13 are separators, so Downs from row 8 visit 9, 11, 12, 14 and 15. Row 20 is
    // twelve rows below the first, so twelve Downs reach it however many separators lie between.
    // The ignored keys are followed by one Down: ending on 9 shows that none of them moved the bar
    // and that input is still read.
    return {
        {"Down", {down}, 9},
        {"Down skips the separator", {down, down}, 11},
        {"Up on the first row stays, then Down", {up, up, down}, 9},
        {"Down past the last row stays", std::vector<std::string>(12, down), 20},
        {"Up skips separators", {times(12, down), up, up, up, up}, 15},
        {"application mode cursor keys", {"\x1bOB", "\x1bOB", "\x1bOB"}, 12},
        {"typed ahead in one write", {times(5, down) + up}, 14},
        {"other keys do nothing",
         {"\x1b[H", "\x1b[6~", "\x1bOP", "a", "\x1b[24~", "\x1b[1;5C", "\x7f", down},
         9},
    };
}

INSTANTIATE_TEST_SUITE_P(Menu, BarMoves, ::testing::ValuesIn(barCases()), NamedByPrint{});

TEST_F(MenuProgram, RefusedQuitKeepsTheRow) {
    // Row 11 differs from the starting row, so a menu that forgets its place after the question
    // would be noticed.
    term->send(kDown + kDown);
    ASSERT_TRUE(barSettlesOn(11));
    const std::string answers[] = {"n", "N", kEnter, kEsc};
    for (const std::string& answer : answers) {
        // Enter and Esc have no printable form, so the trace shows the character code.
        SCOPED_TRACE(testing::Message() << "answer " << int(answer[0]));
        term->send(kEsc);
        ASSERT_TRUE(term->waitFor("Are you sure you want to exit this program (Y/N)?"))
            << term->screenText();
        EXPECT_TRUE(term->waitFor("Quit Morvane"));
        // If the Up leaked through to the menu, the bar would stand on row 9 at the end of this
        // pass and not on 11.
        term->send("x" + kUp);  // ignored by the question
        term->pump(100);
        ASSERT_TRUE(term->waitFor("Quit Morvane")) << "the question must wait for an answer";
        term->send(answer);
        // The box must be gone before the next pass sends Esc, or that Esc would answer the old
        // question and not open a new one.
        for (int waited = 0;
             waited < 3000 && term->screenText().find("Quit Morvane") != std::string::npos;
             waited += 20)
            term->pump(20);
        EXPECT_EQ(term->screenText().find("Quit Morvane"), std::string::npos);
        EXPECT_TRUE(barSettlesOn(11));
        // The question covered part of the menu, so the text below it has to be drawn again.
        EXPECT_TRUE(term->waitForAt(26, 8, "Load BMP Picture into memory"));
    }
}

struct QuitCase {
    const char* name;
    std::vector<std::string> keys;
};

void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfirmedQuit : public MenuProgram, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(ConfirmedQuit, EndsWithZeroAndGivesTheTerminalBack) {
    for (const std::string& k : GetParam().keys) {
        term->send(k);
        // The answer may only follow once the question shows. The twelve Downs are one string that
        // equals neither key, so they cause no wait.
        if (k == kEsc || k == kEnter) {
            ASSERT_TRUE(term->waitFor("Quit Morvane"));
        }
    }
    EXPECT_EQ(term->waitExit(), 0);
    EXPECT_FALSE(term->altScreen());
    EXPECT_TRUE(term->cursorVisible());
    termios modes{};
    // On Linux the master side reports the modes of the terminal the program used, so they can
    // still be read after it has ended. Echo and line input must be on again for whatever uses the
    // terminal next.
    ASSERT_EQ(::tcgetattr(term->masterFd(), &modes), 0);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(modes.c_lflag & ICANON);
}

INSTANTIATE_TEST_SUITE_P(Menu, ConfirmedQuit,
                         ::testing::Values(QuitCase{"EscThenLowerY", {kEsc, "y"}},
                                           QuitCase{"ExitRowThenUpperY",
                                                    {times(12, kDown), kEnter, "Y"}}),
                         NamedByPrint{});

}  // namespace
}  // namespace mv::test
