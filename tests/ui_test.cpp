#include "ui/Ui.h"

#include "tests/support/Support.h"

namespace mv::test {
namespace {

// The order of the members matters: ui is built from pc.platform and s refers to the screen inside
// pc, so pc has to come first.
struct Desk {
    sim::SimPc pc;
    Ui ui{pc.platform};
    sim::SimScreen& s = pc.screen;
};

// Fills the page with a recognisable pattern so that kept characters show.
void fillPattern(sim::SimScreen& s) {
    // The letters repeat after 26 cells and a row has 80, so a cell differs from its neighbours on
    // all four sides, and text shifted by one column or row shows up. The attribute 0x35 is used
    // by neither the box nor its shadow.
    for (std::size_t i = 0; i < kPageBytes; i += 2) {
        s.page()[i] = static_cast<std::uint8_t>('a' + (i / 2) % 26);
        s.page()[i + 1] = 0x35;
    }
}

struct BoxCase {
    const char* what;
    int x1, y1, x2, y2;
    // The room to the right of the box, at most 2: a box ending at column 70 gets 2, one ending at
    // 79 gets 1, and one ending at 80 gets 0.
    int rightShadowColumns;  // 0, 1 or 2
    bool bottomShadow;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BoxCase.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.what;
}

class DrawBoxShadow : public ::testing::TestWithParam<BoxCase> {};

// Sorts all cells of the page into box, shadow and the rest, so a stray write anywhere fails, not
// just one near the box.
TEST_P(DrawBoxShadow, ShadowsOnlyWhereTheScreenHasRoom) {
    const BoxCase c = GetParam();
    Desk d;
    fillPattern(d.s);
    TextPage before = d.s.page();
    drawBox(d.s, c.x1, c.y1, c.x2, c.y2, 0x1F, 0x1E);
    for (int y = 1; y <= kRows; ++y) {
        for (int x = 1; x <= kColumns; ++x) {
            SCOPED_TRACE("cell " + std::to_string(x) + "," + std::to_string(y));
            // Byte offset of the cell's character: cell 1,1 is at 0 and cell 80,25 at 3998; the
            // attribute is one byte further on.
            std::size_t at = ((y - 1) * 80 + (x - 1)) * 2;
            bool inBox = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
            // The right shadow starts one row below the top and ends one row below the bottom. For
            // the box 10,5 to 70,21 it covers columns 71 and 72 in rows 6 to 22.
            bool right = x > c.x2 && x <= c.x2 + c.rightShadowColumns && y > c.y1 && y <= c.y2 + 1;
            // The bottom shadow starts one column in from the left: row 22, columns 11 to 72 for
            // the same box. Near the right edge the bound may pass column 80, but the loop never
            // goes there.
            bool bottom = c.bottomShadow && y == c.y2 + 1 && x > c.x1 && x <= c.x2 + 2;
            if (inBox) {
                // Half blocks form the top and bottom lines, a ruled line lies two rows below the
                // top, and the remaining cells of the box are blanked.
                std::uint8_t ch = y == c.y1 ? 223 : y == c.y1 + 2 ? 196 : y == c.y2 ? 220 : ' ';
                std::uint8_t attr = (y == c.y1 || y == c.y1 + 2 || y == c.y2) ? 0x1E : 0x1F;
                EXPECT_EQ(d.s.charAt(x, y), ch);
                EXPECT_EQ(d.s.attrAt(x, y), attr);
            } else if (right || bottom) {
                EXPECT_EQ(d.s.charAt(x, y), before[at]) << "shadow keeps the character";
                EXPECT_EQ(d.s.attrAt(x, y), 0x07);
            } else {
                EXPECT_EQ(d.s.charAt(x, y), before[at]);
                EXPECT_EQ(d.s.attrAt(x, y), before[at + 1]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, DrawBoxShadow,
                         ::testing::Values(BoxCase{"main menu box", 10, 5, 70, 21, 2, true},
                                           BoxCase{"one column left for the shadow", 60, 3, 79, 9,
                                                   1, true},
                                           BoxCase{"box to the last column", 60, 3, 80, 9, 0, true},
                                           BoxCase{"box to the last row", 5, 20, 30, 25, 2, false},
                                           BoxCase{"whole screen", 1, 1, 80, 25, 0, false}),
                         NamedByPrint{});

TEST(WriteCentred, ColumnIsFortyMinusHalfTheLength) {
    struct Case {
        std::string text;
        int column;
    };
    // The half is rounded down: 41 / 2 is 20 and gives column 20, a single letter stays at 40, and
    // 79 letters start at column 1.
    for (const Case& c : {Case{std::string(28, 'x'), 26}, Case{std::string(41, 'y'), 20},
                          Case{"a", 40}, Case{"ab", 39}, Case{std::string(79, 'z'), 1}}) {
        SCOPED_TRACE(c.text.size());
        Desk d;
        writeCentred(d.s, 7, c.text);
        EXPECT_TRUE(rowHolds(d.s, c.column, 7, c.text));
        EXPECT_EQ(d.s.charAt(c.column - 1, 7), ' ');
    }
}

TEST(WriteText, RunsOnIntoTheNextRowAndNeverPastThePage) {
    Desk d;
    // Columns 78 to 80 take ABC, and DE goes on at the start of row 4.
    writeText(d.s, 78, 3, "ABCDE");
    EXPECT_TRUE(rowHolds(d.s, 78, 3, "ABC"));
    EXPECT_TRUE(rowHolds(d.s, 1, 4, "DE"));
    // Only two cells are left on the page, so X and Y are written and the rest is dropped.
    writeText(d.s, 79, 25, "XYZW");
    EXPECT_TRUE(rowHolds(d.s, 79, 25, "XY"));
    EXPECT_TRUE(rowHolds(d.s, 1, 1, " ")) << "nothing wraps to the top";
}

TEST(WriteText, KeepsAttributesAndEmptyChangesNothing) {
    Desk d;
    fillPattern(d.s);
    TextPage before = d.s.page();
    writeText(d.s, 5, 5, "");
    // A width of 0 must paint nothing, just as the empty text above writes nothing.
    paintAttributes(d.s, 5, 5, 0, 0x4F);
    EXPECT_EQ(d.s.page(), before);
    writeText(d.s, 5, 5, "hi");
    EXPECT_TRUE(attrsAre(d.s, 5, 5, 2, 0x35));
}

TEST(ScreenStack, NestedCopiesComeBackInOrder) {
    Desk d;
    writeText(d.s, 1, 1, "zero");
    TextPage p0 = d.s.page();
    pushScreen(d.ui);
    // The trailing blank covers the last letter of "zero", so the three pages differ only by these
    // four cells.
    writeText(d.s, 1, 1, "one ");
    TextPage p1 = d.s.page();
    pushScreen(d.ui);
    writeText(d.s, 1, 1, "two ");
    popScreen(d.ui);
    EXPECT_EQ(d.s.page(), p1);
    popScreen(d.ui);
    EXPECT_EQ(d.s.page(), p0);
    EXPECT_TRUE(d.ui.stack.copies.empty());
}

// Both cases fit half the longer text plus 2 on each side of column 40: 49 characters give 24 + 2
// and so 14 to 66, and empty texts give 38 to 42.
TEST(MessageBox, SpansFromTheLongerText) {
    struct Case {
        std::string title, text;
        int left, right;
    };
    for (const Case& c :
         {Case{std::string(12, 't'), std::string(49, 'x'), 14, 66}, Case{"", "", 38, 42}}) {
        Desk d;
        showMessageBox(d.ui, c.title, c.text);
        EXPECT_EQ(d.s.charAt(c.left, 10), 223);
        EXPECT_EQ(d.s.charAt(c.right, 10), 223);
        EXPECT_EQ(d.s.charAt(c.left - 1, 10), ' ');
        EXPECT_EQ(d.s.attrAt(c.right + 1, 10), 0x07) << "no shadow beside the top row";
        EXPECT_TRUE(attrsAre(d.s, c.left, 11, c.right - c.left + 1, 0x4F));
        EXPECT_TRUE(attrsAre(d.s, c.left, 14, c.right - c.left + 1, 0x4A));
        closeMessageBox(d.ui);
        EXPECT_EQ(d.s.charAt(c.left, 10), ' ');
    }
}

TEST(Alert, BeepsAndClosesOnAnyKeyIncludingBothBytesOfAnExtendedOne) {
    Desk d;
    TextPage before = d.s.page();
    // The up arrow puts two bytes in the queue. If the alert took only the first, the second would
    // be left over as a key for the next dialog.
    d.pc.keys.up().type("q");
    showAlert(d.ui, "ERROR:", "Wrong number of bitplanes !", true);
    ASSERT_EQ(d.pc.speaker.tones.size(), 1u);
    EXPECT_EQ(d.pc.speaker.tones[0].hertz, 220);
    EXPECT_EQ(d.pc.speaker.tones[0].milliseconds, 200);
    EXPECT_EQ(d.s.page(), before);
    EXPECT_EQ(d.pc.keys.queue.size(), 1u) << "the q stays for the next dialog";
}

TEST(WaitEnterOrEsc, IgnoresLettersAndExtendedKeys) {
    for (std::uint8_t last : {std::uint8_t(13), std::uint8_t(27)}) {
        Desk d;
        showMessageBox(d.ui, "WARNING:", "text");
        // None of these may end the wait, and neither may the second byte of an extended key; only
        // the last key does.
        d.pc.keys.type("ay").extended(59).extended(28).key(last);
        EXPECT_EQ(waitEnterOrEsc(d.ui), last);
        EXPECT_TRUE(d.pc.keys.queue.empty());
        // The wait closes the message box itself, so the caller must not close it again.
        EXPECT_TRUE(d.ui.stack.copies.empty());
    }
}

struct ReadLineCase {
    const char* name;
    // Queues the keys of the case; it runs before readLine starts.
    std::function<void(sim::SimKeys&)> keys;
    std::string result;
};

void PrintTo(const ReadLineCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadLineKeys : public ::testing::TestWithParam<ReadLineCase> {};

// Whatever the result, the dialog must use up its keys, put the page back and hide the cursor
// again.
TEST_P(ReadLineKeys, GivesTheTypedText) {
    Desk d;
    TextPage before = d.s.page();
    GetParam().keys(d.pc.keys);
    EXPECT_EQ(readLine(d.ui, "Enter Input-filename", ".BMP"), GetParam().result);
    EXPECT_TRUE(d.pc.keys.queue.empty());
    EXPECT_EQ(d.s.page(), before);
    EXPECT_EQ(d.s.cursorShape, kCursorHidden);
}

// Esc gives the one-character text "\x1b" so that callers can tell it from an empty line ended
// with Enter. The field holds 15 characters: of the 17 typed in SixteenthDropped the last two are
// lost. The literal "\xff" "A" is split because A would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineKeys,
    ::testing::Values(
        ReadLineCase{"Plain", [](sim::SimKeys& k) { k.type("cat").enter(); }, "cat"},
        ReadLineCase{"EmptyEnter", [](sim::SimKeys& k) { k.enter(); }, ""},
        ReadLineCase{"EscAfterTyping", [](sim::SimKeys& k) { k.type("abc").esc(); }, "\x1b"},
        ReadLineCase{"SixteenthDropped",
                     [](sim::SimKeys& k) { k.type("0123456789abcdefg").enter(); },
                     "0123456789abcde"},
        ReadLineCase{"BackspaceOnEmpty", [](sim::SimKeys& k) { k.key(8).type("x").enter(); }, "x"},
        ReadLineCase{"BackspaceRemovesLast",
                     [](sim::SimKeys& k) { k.type("ab").key(8).type("c").enter(); }, "ac"},
        ReadLineCase{
            "ExtendedAndTabIgnored",
            [](sim::SimKeys& k) { k.type("a").extended(59).extended(72).key(9).type("b").enter(); },
            "ab"},
        ReadLineCase{"HighCharactersKept",
                     [](sim::SimKeys& k) { k.key(130).key(255).type("A").enter(); },
                     "\x82\xff"
                     "A"}),
    NamedByPrint{});

TEST(ReadLine, DrawsPromptFieldSuffixAndCursorWhileTyping) {
    struct Case {
        const char* typed;
        const char* field;  // the 15 cells of the field
        int cursorColumn;
    };
    // The field starts at column 31, so two typed letters put the cursor at 33. Fifteen would put
    // it at 46, where the suffix begins, so it is held at 45.
    for (const Case& c : {Case{"ab", "ab             ", 33},
                          // A full field leaves the cursor on its last cell.
                          Case{"0123456789abcdeX", "0123456789abcde", 31 + 14}}) {
        SCOPED_TRACE(c.typed);
        Desk d;
        d.pc.keys.type(c.typed);
        // No Enter is queued, so readLine runs dry while its box is still up, and the page can be
        // looked at.
        EXPECT_TRUE(runsOutOfKeys([&] { readLine(d.ui, "Enter Input-filename", ".BMP"); }));
        EXPECT_TRUE(rowHolds(d.s, 30, 12, "Enter Input-filename"));
        EXPECT_TRUE(rowHolds(d.s, 31, 14, std::string(c.field) + ".BMP"));
        EXPECT_TRUE(attrsAre(d.s, 31, 14, 15, 0x70));
        EXPECT_TRUE(attrsAre(d.s, 46, 14, 4, 0x2F));
        EXPECT_EQ(d.s.cursorColumn, c.cursorColumn);
        EXPECT_EQ(d.s.cursorRow, 14);
        EXPECT_EQ(d.s.cursorShape, kCursorShown);
    }
}

TEST(ReadFileName, TakesLongNamesAndEditsAnywhereInThem) {
    struct Case {
        const char* what;
        std::function<void(sim::SimKeys&)> keys;
        std::string result;
    };
    const std::string name255(255, 'n');
    const Case cases[] = {
        {"a phone photo's name whole", [](sim::SimKeys& k) { k.type("IMG_20240512_143210.jpg\r"); },
         "IMG_20240512_143210.jpg"},
        {"Home, then typed before the rest",
         [](sim::SimKeys& k) { k.type("20240512.jpg").extended(71).type("IMG_\r"); },
         "IMG_20240512.jpg"},
        {"Left twice, Backspace deletes before the cursor",
         [](sim::SimKeys& k) { k.type("abcd").extended(75).extended(75).key(8).type("\r"); },
         "acd"},
        {"Del deletes under the cursor, End goes back",
         [](sim::SimKeys& k) { k.type("abcd").extended(71).extended(83).extended(79).type("e\r"); },
         "bcde"},
        {"Right stops at the end, Left at the start",
         [](sim::SimKeys& k) {
             k.type("ab").extended(77).type("c").extended(71).extended(75).type("x\r");
         },
         "xabc"},
        {"a name stops at 255 bytes", [&](sim::SimKeys& k) { k.type(name255 + "x\r"); }, name255},
        {"an accented letter counts its two host bytes",
         [&](sim::SimKeys& k) { k.type(name255.substr(0, 254)).key(0x82).type("\r"); },
         name255.substr(0, 254)},
        {"each folder part has its own 255 bytes",
         [&](sim::SimKeys& k) { k.type(name255 + "/" + name255 + "\r"); }, name255 + "/" + name255},
        {"Esc after a long name", [](sim::SimKeys& k) { k.type("IMG_20240512_143210").esc(); },
         "\x1b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Desk d;
        TextPage before = d.s.page();
        c.keys(d.pc.keys);
        EXPECT_EQ(readFileName(d.ui, "Enter Input-filename", ".BMP", nullptr, nullptr), c.result);
        EXPECT_TRUE(d.pc.keys.queue.empty());
        EXPECT_EQ(d.s.page(), before);
    }
}

TEST(ReadFileName, PathsStopAtTheSystemsLimit) {
    Desk d;
    const std::string part = std::string(200, 'p') + "/";
    std::string keys;
    for (int i = 0; i < 21; ++i) keys += part;  // 4221 bytes typed
    d.pc.keys.type(keys + "\r");
    Text name = readFileName(d.ui, "Enter Input-filename", ".BMP", nullptr, nullptr);
    EXPECT_EQ(name.size(), kLongestPath);
    EXPECT_EQ(name, keys.substr(0, kLongestPath));
}

TEST(ReadFileName, TheFieldKeepsItsPlaceAndScrollsToTheCursor) {
    struct Case {
        const char* what;
        std::function<void(sim::SimKeys&)> keys;
        const char* field;  // the 15 cells of the field
        int cursorColumn;
    };
    const Case cases[] = {
        {"typing past the field shows its end and the cursor after it",
         [](sim::SimKeys& k) { k.type("IMG_20240512_143210.jpg"); }, "512_143210.jpg ", 45},
        {"at the end of a full field the cursor is after the last character",
         [](sim::SimKeys& k) { k.type("0123456789abcdef"); }, "23456789abcdef ", 45},
        {"Home shows the start",
         [](sim::SimKeys& k) { k.type("IMG_20240512_143210.jpg").extended(71); }, "IMG_20240512_14",
         31},
        {"Right from the start moves the cursor before it scrolls",
         [](sim::SimKeys& k) {
             k.type("IMG_20240512_143210.jpg").extended(71);
             for (int i = 0; i < 16; ++i) k.extended(77);
         },
         "G_20240512_1432", 45},
        {"Backspace at the end brings hidden characters back",
         [](sim::SimKeys& k) { k.type("IMG_20240512_143210.jpg").key(8).key(8).key(8).key(8); },
         "0240512_143210 ", 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Desk d;
        c.keys(d.pc.keys);
        EXPECT_TRUE(runsOutOfKeys(
            [&] { readFileName(d.ui, "Enter Input-filename", ".BMP", nullptr, nullptr); }));
        EXPECT_TRUE(rowHolds(d.s, 31, 14, std::string(c.field) + ".BMP"));
        EXPECT_TRUE(attrsAre(d.s, 31, 14, 15, 0x70));
        EXPECT_EQ(d.s.attrAt(58, 14), 0x2F) << "the box keeps its width";
        EXPECT_EQ(d.s.charAt(58, 15), 220);
        EXPECT_EQ(d.s.cursorColumn, c.cursorColumn);
        EXPECT_EQ(d.s.cursorRow, 14);
    }
}

TEST(ReadFileName, ThePickersNameIsAcceptedAndEscGoesBackToTheBox) {
    for (std::uint8_t key : {60, 80}) {
        SCOPED_TRACE(int{key});
        Desk d;
        Text seenTyped;
        std::optional<Text> answer = "IMG_20240512_143210.jpg";
        NamePicker pick = [&](const Text& typed) {
            seenTyped = typed;
            return answer;
        };
        d.pc.keys.type("ab").extended(key);
        EXPECT_EQ(readFileName(d.ui, "Enter Input-filename", ".BMP", nullptr, pick),
                  "IMG_20240512_143210.jpg");
        EXPECT_EQ(seenTyped, "ab");
        answer.reset();
        d.pc.keys.type("ab").extended(key).type("c\r");
        EXPECT_EQ(readFileName(d.ui, "Enter Input-filename", ".BMP", nullptr, pick), "abc");
    }
}

TEST(ReadLine, NumberAndTextBoxesKeepFifteenCharactersWhenEditedInside) {
    Desk d;
    d.pc.keys.type("0123456789abcde").extended(71).type("X").extended(75).extended(77);
    d.pc.keys.key(8).type("Y\r");
    EXPECT_EQ(readLine(d.ui, "Description :", ""), "Y123456789abcde");
}

// Slot 0 holds the title, so the entries count from 1, like the numbers pickFromList takes and
// returns.
PickList listOf(std::initializer_list<std::string> texts) {
    PickList l;
    int i = 0;
    for (const auto& t : texts) l.slots[i++] = t;
    return l;
}

TEST(PickFromList, MovesWithoutWrapAndReturnsTheEntry) {
    struct Case {
        int initial;
        std::string keys;  // u = Up, d = Down, e = Enter, x = Esc, other = letter
        std::uint8_t result;
    };
    // Up on the first entry and Down on the last do nothing, letters are ignored, and Esc gives
    // 255 whatever entry is marked.
    for (const Case& c : {Case{1, "e", 1}, Case{1, "ue", 1}, Case{1, "dde", 3}, Case{3, "de", 3},
                          Case{2, "dx", 255}, Case{1, "zde", 2}}) {
        SCOPED_TRACE(c.keys);
        Desk d;
        for (char k : c.keys) {
            if (k == 'u')
                d.pc.keys.up();
            else if (k == 'd')
                d.pc.keys.down();
            else if (k == 'e')
                d.pc.keys.enter();
            else if (k == 'x')
                d.pc.keys.esc();
            else
                d.pc.keys.type(std::string(1, k));
        }
        // The last argument counts the entries without the title.
        EXPECT_EQ(pickFromList(d.ui, listOf({"Title", "one", "two", "three"}), c.initial, 3),
                  c.result);
    }
}

TEST(PickFromList, ConfigurationListGeometry) {
    Desk d;
    PickList l = listOf({"Morvane Configuration", std::string(30, 'a'), std::string(30, 'b'),
                         std::string(30, 'c'), std::string(30, 'd')});
    d.pc.keys.down();
    EXPECT_THROW(pickFromList(d.ui, l, 1, 4), sim::OutOfKeys);
    // The box is the text width plus 6, 36 columns from 22 to 57. The entries start three rows
    // below the top, so four of them fill rows 13 to 16 and the bottom line is row 17.
    EXPECT_EQ(d.s.charAt(22, 10), 223);
    EXPECT_EQ(d.s.charAt(57, 10), 223);
    EXPECT_EQ(d.s.charAt(57, 17), 220);
    EXPECT_TRUE(rowHolds(d.s, 25, 13, std::string(30, 'a')));
    EXPECT_TRUE(attrsAre(d.s, 24, 13, 32, 0x1F));
    // The highlight is one column wider than the text on each side, 24 to 55, and leaves the cells
    // next to it in the box colour. One Down has moved it from row 13 to row 14.
    EXPECT_TRUE(attrsAre(d.s, 24, 14, 32, 0x4F));
    EXPECT_EQ(d.s.attrAt(23, 14), 0x1F);
    EXPECT_EQ(d.s.attrAt(56, 14), 0x1F);
}

// With no entries Up and Down have nowhere to go, yet Enter still returns the initial number 1, so
// a caller cannot tell an empty list by the result.
TEST(PickFromList, EmptyListHighlightsTheBottomLine) {
    Desk d;
    d.pc.keys.up().down().enter();
    EXPECT_EQ(pickFromList(d.ui, listOf({"Select Port"}), 1, 0), 1);
    d.pc.keys.esc();
    EXPECT_EQ(pickFromList(d.ui, listOf({"Select Port"}), 1, 0), 255);
    // width 17, top 12, rows 12..15: the entry row is the bottom line 15
    EXPECT_EQ(d.s.attrAt(34, 15), 0x4F);
    // Only the attribute is painted; the half block of the bottom line stays.
    EXPECT_EQ(d.s.charAt(34, 15), 220);
}

TEST(ConfirmQuit, AnswersAndIgnoredKeys) {
    struct Case {
        std::string keys;
        bool result;
        std::size_t left;
    };
    // Enter and Esc count as No. Other keys are passed over, and reading stops at the answer, so
    // the z typed after y stays in the queue.
    for (const Case& c : {Case{"y", true, 0}, Case{"Y", true, 0}, Case{"n", false, 0},
                          Case{"N", false, 0}, Case{"\r", false, 0}, Case{"\x1b", false, 0},
                          Case{"aq y", true, 0}, Case{"yz", true, 1}}) {
        SCOPED_TRACE(c.keys);
        Desk d;
        TextPage before = d.s.page();
        // The extended key in front must be skipped with both its bytes, so that neither is taken
        // for an answer.
        d.pc.keys.extended(59).type(c.keys);
        EXPECT_EQ(confirmQuit(d.ui), c.result);
        EXPECT_EQ(d.pc.keys.queue.size(), c.left);
        EXPECT_EQ(d.s.page(), before);
    }
}

TEST(ConfirmQuit, ShowsTheQuestion) {
    Desk d;
    // With an empty queue the dialog stops at its first read, which leaves the question on the
    // page. Both lines are centred: 12 characters start at 34 and 49 at 16.
    EXPECT_THROW(confirmQuit(d.ui), sim::OutOfKeys);
    EXPECT_TRUE(rowHolds(d.s, 34, 11, "Quit Morvane"));
    EXPECT_TRUE(rowHolds(d.s, 16, 13, "Are you sure you want to exit this program (Y/N)?"));
}

// What every number prompt (bit planes, RAW width and height) accepts: the whole text, an
// optional sign, no blanks, within a 16-bit integer.
TEST(TextToInt16, WholeTextMustBeAnInt16) {
    struct Case {
        std::string text;
        std::optional<std::int16_t> value;
    };
    // The limits are tested on both sides, 32767 against 32768 and -32768 against -32769. Eleven
    // nines do not fit 32 bits either and must be refused, not wrapped. Leading zeros are no
    // overflow, and the two high bytes stand for typed characters outside ASCII.
    const Case cases[] = {
        {"0", 0},
        {"3", 3},
        {"240", 240},
        {"+3", 3},
        {"+7", 7},
        {"-1", -1},
        {"-0", 0},
        {"007", 7},
        {"000000000000001", 1},
        {"32767", 32767},
        {"-32768", -32768},
        {"32768", std::nullopt},
        {"-32769", std::nullopt},
        {"99999", std::nullopt},
        {"99999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"12a", std::nullopt},
        {"x", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
        {"1-", std::nullopt},
        {"+-1", std::nullopt},
        {"1.5", std::nullopt},
        {"\x82", std::nullopt},
        {"\xb3", std::nullopt},
    };
    for (const Case& c : cases) {
        // The quotes make blanks and the empty text visible in a failure message.
        SCOPED_TRACE(::testing::Message() << "\"" << c.text << "\"");
        EXPECT_EQ(textToInt16(c.text), c.value);
    }
}

}  // namespace
}  // namespace mv::test
