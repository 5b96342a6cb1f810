// The graphics text cells: the 8x8 font and teletype output into the frame.
#include <set>
#include <string>

#include "platform/Font8x8.h"
#include "platform/GraphicsText.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// Each glyph goes into a set, whose insert reports false for a bitmap already there, so two
// characters with the same shape fail at the second one.
TEST(PreviewFont, PrintableAsciiDrawnAndDistinct) {
    std::set<Glyph> seen;
    for (int c = 0x21; c <= 0x7e; ++c) {
        SCOPED_TRACE(std::string("character ") + static_cast<char>(c));
        const Glyph& g = glyph8x8(static_cast<std::uint8_t>(c));
        int lit = 0;
        for (std::uint8_t row : g) {
            lit += __builtin_popcount(row);
            // 0x81 is the two outermost bits of a row. With both clear, two adjacent cells have at
            // least two dark columns between their strokes.
            EXPECT_EQ(row & 0x81, 0) << "columns 0 and 7 keep neighbours apart";
        }
        EXPECT_GE(lit, 2);
        EXPECT_TRUE(seen.insert(g).second) << "looks like another character";
    }
    for (int c : {0x00, 0x1f, 0x20, 0x7f, 0xdb})
        EXPECT_EQ(glyph8x8(static_cast<std::uint8_t>(c)), Glyph{});
}

// Counts the pixels of one colour in a text cell. Column and row count from 1 and must lie in the
// grid: cell (5, 3) starts at x 32, y 16.
int litPixels(const Frame& f, int column, int row, std::uint8_t colour) {
    int n = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            n += f[static_cast<std::size_t>(((row - 1) * 8 + y) * kFrameWidth + (column - 1) * 8 +
                                            x)] == colour;
    return n;
}

TEST(PreviewFont, TeletypeDrawsTheCellAndClearsItsBackground) {
    Frame f{};
    // A fill that is neither the text colour nor 0 separates three outcomes: drawn (9), cleared
    // (0) and untouched (77).
    f.fill(77);
    GraphicsText t;
    t.moveCursor(5, 3);
    t.teletype(f, 'A', 9);
    const Glyph& a = glyph8x8('A');
    int bits = 0;
    for (std::uint8_t row : a) bits += __builtin_popcount(row);
    EXPECT_EQ(litPixels(f, 5, 3, 9), bits);
    EXPECT_EQ(litPixels(f, 5, 3, 0), 64 - bits);
    EXPECT_EQ(litPixels(f, 4, 3, 77), 64) << "the cell before is untouched";
    EXPECT_EQ(litPixels(f, 6, 3, 77), 64) << "the cell after is untouched";
    // Drawing moved the cursor on to column 6, so it has to be put back before the same cell can
    // be redrawn.
    t.moveCursor(5, 3);
    t.teletype(f, 'A', 200);
    EXPECT_EQ(litPixels(f, 5, 3, 9), 0) << "a redraw in another colour leaves nothing of the old";
    EXPECT_EQ(litPixels(f, 5, 3, 200), bits);
}

struct CursorCase {
    const char* name;
    int column, row;
    std::string text;
    int endColumn, endRow;
};

void PrintTo(const CursorCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewTeletypeCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(PreviewTeletypeCursor, MovesAsTheCharactersSay) {
    const CursorCase& c = GetParam();
    Frame f{};
    GraphicsText t;
    t.moveCursor(c.column, c.row);
    for (char ch : c.text) t.teletype(f, static_cast<std::uint8_t>(ch), 1);
    EXPECT_EQ(t.column(), c.endColumn);
    EXPECT_EQ(t.row(), c.endRow);
}

// The end positions follow from single steps. From (39, 4), x fills column 39, y fills column 40
// and wraps to (1, 5), and z leaves the cursor at (2, 5). On row 25 the wrap returns to column 1
// without a new row. A start outside the grid is moved to its nearest edge, so (0, 99) becomes (1,
// 25).
INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewTeletypeCursor,
    ::testing::Values(CursorCase{"Advances", 2, 18, "abc", 5, 18},
                      CursorCase{"WrapsAfterColumn40", 39, 4, "xyz", 2, 5},
                      CursorCase{"StaysOnTheLastRow", 40, 25, "xy", 2, 25},
                      CursorCase{"CarriageReturnAndLineFeed", 7, 3, "\r\n", 1, 4},
                      CursorCase{"BackspaceStopsAtColumn1", 2, 3, "\b\b", 1, 3},
                      CursorCase{"BellDrawsNothing", 9, 9, "\a", 9, 9},
                      CursorCase{"OutOfGridClamped", 0, 99, "", 1, 25}),
    NamedByPrint{});

TEST(PreviewFont, ControlCharactersLeaveNoPixels) {
    Frame f{};
    GraphicsText t;
    t.moveCursor(3, 3);
    for (char ch : std::string("\r\n\b\a")) t.teletype(f, static_cast<std::uint8_t>(ch), 5);
    // The frame began all zero and the colour is 5, so a single drawn pixel would show here.
    EXPECT_EQ(f, Frame{});
    for (const TextCell& cell : t.cells()) EXPECT_FALSE(cell.written);
}

}  // namespace
}  // namespace mv::test
