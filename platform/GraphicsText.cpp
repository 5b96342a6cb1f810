/*
 * Draws characters into the frame and records each in a grid of cells, so the text is known apart
 * from its pixels. The cursor stays within the grid, which keeps both the pixel and the cell index
 * in range.
 */
#include "platform/GraphicsText.h"

#include <algorithm>

#include "platform/Font8x8.h"

namespace mv {

void GraphicsText::reset() {
    column_ = 1;
    row_ = 1;
    cells_ = TextCells{};
}

void GraphicsText::moveCursor(int column, int row) {
    column_ = std::clamp(column, 1, kTextCellColumns);
    row_ = std::clamp(row, 1, kTextCellRows);
}

void GraphicsText::teletype(Frame& frame, std::uint8_t character, std::uint8_t colour) {
    switch (character) {
        case 0:
        case 7:
            return;
        case 8:
            if (column_ > 1) --column_;
            return;
        case 10:
            // The column is kept; only a carriage return goes back to column 1.
            if (row_ < kTextCellRows) ++row_;
            return;
        case 13:
            column_ = 1;
            return;
        default:
            break;
    }
    const Glyph& g = glyph8x8(character);
    // Column 2, row 2 starts at 8 * 320 + 8 = 2,568.
    std::size_t top = static_cast<std::size_t>((row_ - 1) * 8 * kFrameWidth + (column_ - 1) * 8);
    for (int y = 0; y < 8; ++y) {
        std::uint8_t bits = g[static_cast<std::size_t>(y)];
        std::uint8_t* line = &frame[top + static_cast<std::size_t>(y * kFrameWidth)];
        for (int x = 0; x < 8; ++x) line[x] = (bits & (0x80 >> x)) ? colour : 0;
    }
    cells_[static_cast<std::size_t>((row_ - 1) * kTextCellColumns + (column_ - 1))] = {
        character, colour, true};
    // After column 40 of row 25 the cursor returns to column 1 of that row, so further output
    // overwrites it.
    if (++column_ > kTextCellColumns) {
        column_ = 1;
        if (row_ < kTextCellRows) ++row_;
    }
}

}  // namespace mv
