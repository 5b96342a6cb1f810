/*
 * Checks the text-mode main menu on a simulated PC: what is drawn cell by cell, how keys move the
 * selected row, how a quit is asked and answered, and what is left on the screen afterwards. The
 * single-turn tests draw the menu once, queue keys, then let mainMenuTurn paint the selection bar
 * and status line and act on the input, with the selected row and the quit request kept in a
 * MainMenu. Keys must be queued before the turn that reads them, since the simulation throws when
 * it runs out. The whole-program tests queue a full key sequence for runMorvane instead, and the
 * last test looks at the state a fresh application starts with.
 */
#include "tests/support/Support.h"

namespace mv::test {
namespace {

TEST(MainMenu, DrawsBoxTitleRowsAndSeparators) {
    SimApp s;
    drawMainMenu(s.screen());
    const auto& sc = s.screen();
    EXPECT_TRUE(rowHolds(sc, 10, 5, std::string(61, '\xdf')));
    EXPECT_TRUE(rowHolds(sc, 10, 6, "           *M O R V A N E* v0.2.4"));
    EXPECT_EQ(sc.charAt(44, 6), ' ');
    // The title's colours follow its characters: eleven blanks from column 10 put the first star
    // at 21, the 13 cells of spaced letters run from 22 to 34, and the second star is at 35. The
    // version starts at 37, and its colour goes on to the box's last column, 37 + 34 - 1 = 70.
    EXPECT_TRUE(attrsAre(sc, 20, 6, 1, 0x1C));
    EXPECT_TRUE(attrsAre(sc, 21, 6, 1, 0x1A));
    EXPECT_TRUE(attrsAre(sc, 22, 6, 13, 0x1C));
    EXPECT_TRUE(attrsAre(sc, 35, 6, 1, 0x1A));
    EXPECT_TRUE(attrsAre(sc, 36, 6, 1, 0x1C));
    EXPECT_TRUE(attrsAre(sc, 37, 6, 34, 0x1F));
    EXPECT_TRUE(rowHolds(sc, 10, 7, std::string(61, '\xcd')));
    for (int row : {10, 13, 16}) {
        EXPECT_TRUE(rowHolds(sc, 10, row, std::string(61, '\xc4'))) << row;
        EXPECT_TRUE(attrsAre(sc, 10, row, 61, 0x1E));
    }
    EXPECT_TRUE(rowHolds(sc, 10, 21, std::string(61, '\xdc')));
    struct Row {
        int row;
        const char* text;
    };
    for (const Row& r :
         {Row{8, "Load BMP Picture into memory"}, Row{9, "Load RAW Picture into memory"},
          Row{11, "Save picture as BIN file"}, Row{12, "Save picture as BIN and create ASM-file "},
          Row{14, "Select number of bitplanes"},
          Row{15, "Display Picture and adjust contrast, etc."},
          Row{17, "Display Picture on TI-92 (requires GlimTAP)"},
          Row{18, "Send Picture Variables to Calculator"}, Row{19, "Change Configuration"},
          Row{20, "Exit Morvane"}}) {
        std::string text = r.text;
        // Texts are centred on column 40 with the half length rounded down: the 12 characters of
        // "Exit Morvane" start at 34. The trailing blank of the ASM row counts too, making 40
        // characters and a start at 20.
        EXPECT_TRUE(rowHolds(sc, 40 - static_cast<int>(text.size()) / 2, r.row, text));
    }
    // Two columns right of the box and the row below it, shifted one column right, take attribute
    // 0x07, as a shadow would.
    EXPECT_TRUE(attrsAre(sc, 71, 6, 2, 0x07));
    EXPECT_TRUE(attrsAre(sc, 11, 22, 62, 0x07));
}

TEST(MainMenu, StatusLineTexts) {
    Picture p;
    struct Case {
        int levels;
        bool empty;
        int width, height;
        const char* text;
    };
    // Level counts 2, 4 and 7 give 1, 2 and 3 planes; 3 gives no digit at all. Width and height
    // are each padded to three places, and isEmpty replaces them with a word.
    for (const Case& c : {Case{4, true, 0, 0, " Planes: 2 - Mem: Empty   "},
                          Case{2, false, 64, 5, " Planes: 1 - Mem:  64x  5"},
                          Case{7, false, 240, 128, " Planes: 3 - Mem: 240x128"},
                          Case{3, true, 0, 0, " Planes:  - Mem: Empty   "}}) {
        p.levelCount = static_cast<std::uint8_t>(c.levels);
        p.isEmpty = c.empty;
        p.width = static_cast<std::uint8_t>(c.width);
        p.height = static_cast<std::uint8_t>(c.height);
        EXPECT_EQ(statusLine(p), c.text);
    }
}

TEST(MainMenu, StatusLineOverTheBottomLineKeepsTheFrameColour) {
    SimApp s;
    drawMainMenu(s.screen());
    s.keys().type("x");
    MainMenu menu;
    mainMenuTurn(s.app, menu);
    EXPECT_TRUE(rowHolds(s.screen(), 44, 21, " Planes: 2 - Mem: Empty   "));
    EXPECT_TRUE(attrsAre(s.screen(), 44, 21, 26, 0x1E));
    // The 26 status characters cover columns 44 to 69, so column 70 still shows the bottom line's
    // 0xdc, which is 220.
    EXPECT_EQ(s.screen().charAt(70, 21), 220);
    EXPECT_TRUE(attrsAre(s.screen(), 13, 8, 55, 0x4F));
    EXPECT_EQ(s.screen().attrAt(12, 8), 0x1F);
    EXPECT_EQ(s.screen().attrAt(68, 8), 0x1F);
}

struct Move {
    int from;
    std::uint8_t key;  // extended code
    int to;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Move.
void PrintTo(const Move& m, std::ostream* os) {
    if (m.key == 72 || m.key == 80)
        *os << (m.key == 72 ? "Up" : "Down");
    else
        *os << "key " << int(m.key);
    *os << " from row " << m.from << " to " << m.to;
}

class MenuNavigation : public ::testing::TestWithParam<Move> {};

TEST_P(MenuNavigation, SkipsSeparatorsWithoutWrapping) {
    SimApp s;
    drawMainMenu(s.screen());
    MainMenu menu;
    menu.selectedRow = GetParam().from;
    s.keys().extended(GetParam().key);
    mainMenuTurn(s.app, menu);
    EXPECT_EQ(menu.selectedRow, GetParam().to);
    // A second turn with an ignored key, so that the bar has been painted for the new row before
    // the colours are read.
    s.keys().type("z");
    mainMenuTurn(s.app, menu);
    EXPECT_TRUE(attrsAre(s.screen(), 13, GetParam().to, 55, 0x4F));
    if (GetParam().to != GetParam().from) {
        EXPECT_TRUE(attrsAre(s.screen(), 13, GetParam().from, 55, 0x1F));
    }
}

// Down from 9, 12 and 15 jumps over the separators at 10, 13 and 16, and the ends 8 and 20 hold
// their place. The last four entries are other extended keys, which must leave row 12 selected.
INSTANTIATE_TEST_SUITE_P(Table, MenuNavigation,
                         ::testing::Values(Move{8, 72, 8}, Move{20, 80, 20}, Move{8, 80, 9},
                                           Move{9, 80, 11}, Move{11, 80, 12}, Move{12, 80, 14},
                                           Move{14, 80, 15}, Move{15, 80, 17}, Move{17, 80, 18},
                                           Move{18, 80, 19}, Move{19, 80, 20}, Move{20, 72, 19},
                                           Move{19, 72, 18}, Move{18, 72, 17}, Move{17, 72, 15},
                                           Move{15, 72, 14}, Move{14, 72, 12}, Move{11, 72, 9},
                                           Move{9, 72, 8}, Move{12, 59, 12}, Move{12, 71, 12},
                                           Move{12, 73, 12}, Move{12, 77, 12}),
                         NamedByPrint{});

TEST(MainMenu, OtherKeysDoNothingButTheStatusLineIsRewritten) {
    SimApp s;
    drawMainMenu(s.screen());
    MainMenu menu;
    s.keys().type("x");
    mainMenuTurn(s.app, menu);
    // Taken after one idle turn, so that the bar and status line are already part of the page
    // compared below.
    TextPage before = s.screen().page();
    writeText(s.screen(), 44, 21, "##########");
    s.keys().type("a1 \t");
    for (int i = 0; i < 4; ++i) mainMenuTurn(s.app, menu);
    EXPECT_EQ(s.screen().page(), before);
    EXPECT_EQ(menu.selectedRow, 8);
    EXPECT_FALSE(menu.quitRequested);
}

TEST(MainMenu, QuitAnswers) {
    struct Case {
        int row;
        std::string keys;
        bool quits;
    };
    // Escape on any row tried, or Enter on row 20, asks the question, and the next key answers it
    // within the same turn. N, Enter and a second Escape refuse; y in either case accepts.
    for (const Case& c : {Case{12, "\x1bn", false}, Case{12, "\x1bN", false},
                          Case{12, "\x1b\r", false}, Case{12, "\x1b\x1b", false},
                          Case{15, "\x1by", true}, Case{20, "\rY", true}, Case{20, "\rn", false}}) {
        SCOPED_TRACE(c.keys);
        SimApp s;
        drawMainMenu(s.screen());
        MainMenu menu;
        menu.selectedRow = c.row;
        s.keys().type("z");
        mainMenuTurn(s.app, menu);
        TextPage before = s.screen().page();
        s.keys().type(c.keys);
        mainMenuTurn(s.app, menu);
        EXPECT_EQ(menu.quitRequested, c.quits);
        EXPECT_EQ(menu.selectedRow, c.row);
        EXPECT_EQ(s.screen().page(), before);
    }
}

TEST(RunMorvane, GivesBackTheScreenAndCursorAfterAConfirmedQuit) {
    sim::SimPc pc;
    // Steps by two because each cell is a character byte followed by its attribute; the letters
    // repeat every 26 cells.
    for (std::size_t i = 0; i < kPageBytes; i += 2) pc.screen.page()[i] = 'a' + (i / 2) % 26;
    TextPage before = pc.screen.page();
    pc.screen.moveCursor(17, 23);
    pc.screen.setCursorShape(0x0D0E);
    pc.keys.down().down().esc().type("n").up().esc().type("y");
    EXPECT_EQ(runMorvane(pc.platform), 0);
    EXPECT_EQ(pc.screen.page(), before);
    EXPECT_EQ(pc.screen.cursorColumn, 17);
    EXPECT_EQ(pc.screen.cursorRow, 23);
    EXPECT_EQ(pc.screen.cursorShape, kCursorShown);
    // An empty queue shows that the refused quit went back to the menu and that the second one
    // ended the program.
    EXPECT_TRUE(pc.keys.queue.empty());
}

TEST(RunMorvane, TheMenuShowsWhileItWaitsForAKey) {
    sim::SimPc pc;
    pc.keys.down();
    // Running out of keys stops the program at its wait, which leaves the screen as a user would
    // see it then.
    EXPECT_THROW(runMorvane(pc.platform), sim::OutOfKeys);
    EXPECT_EQ(pc.screen.cursorShape, kCursorHidden);
    EXPECT_TRUE(rowHolds(pc.screen, 44, 21, " Planes: 2 - Mem: Empty   "));
    EXPECT_TRUE(attrsAre(pc.screen, 13, 9, 55, 0x4F));
    EXPECT_TRUE(attrsAre(pc.screen, 13, 8, 55, 0x1F));
}

TEST(StartUp, PutsFourLevelsInForceAndAnEmptyPicture) {
    SimApp s;
    EXPECT_EQ(s.app.picture.levelCount, 4);
    EXPECT_EQ(s.app.levels.activeLevels.count, 4);
    EXPECT_EQ(s.app.levels.activeLevels.thresholds, defaultLevelTable(4).thresholds);
    EXPECT_TRUE(s.app.picture.isEmpty);
    ASSERT_NE(s.app.picture.buffer, nullptr);
    // Four even levels over 256 grays are 64 wide, so the first step falls between 63 and 64.
    EXPECT_EQ(s.app.levels.grayLevelMap[63], 0);
    EXPECT_EQ(s.app.levels.grayLevelMap[64], 1);
    EXPECT_EQ(s.app.levels.grayLevelMap[255], 3);
}

}  // namespace
}  // namespace mv::test
