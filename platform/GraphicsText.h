// The text cells of the 320x200 graphics mode, shared by both video backends:
// a cursor on the 40x25 grid of 8x8 cells and teletype output into the frame.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Platform.h"

namespace mv {

inline constexpr int kTextCellColumns = 40;
inline constexpr int kTextCellRows = 25;

// What teletype output last put into a cell; `written` is false for cells
// that only hold pixels.
struct TextCell {
    std::uint8_t character = 0;
    std::uint8_t colour = 0;
    bool written = false;
};
using TextCells = std::array<TextCell, kTextCellColumns * kTextCellRows>;

inline const TextCell& textCellAt(const TextCells& cells, int column, int row) {
    return cells[static_cast<std::size_t>((row - 1) * kTextCellColumns + (column - 1))];
}

class GraphicsText {
  public:
    // Cursor to column 1, row 1 and no written cells (a mode set).
    void reset();
    // Column 1-40, row 1-25; values outside are brought to the nearest cell.
    void moveCursor(int column, int row);
    // Writes one character at the cursor and moves it on, as a text terminal
    // does, with two differences that keep cells exact: the cell's other pixels become 0
    // (so a redraw in another colour leaves nothing of the old one), and
    // output past the last cell stays on row 25 instead of scrolling.
    // CR, LF and backspace move the cursor; BEL and NUL draw nothing.
    void teletype(Frame& frame, std::uint8_t character, std::uint8_t colour);

    int column() const { return column_; }
    int row() const { return row_; }
    const TextCells& cells() const { return cells_; }

  private:
    int column_ = 1;
    int row_ = 1;
    TextCells cells_{};
};

}  // namespace mv
