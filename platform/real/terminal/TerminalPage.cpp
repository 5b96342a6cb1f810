/*
 * Builds the bytes that bring a terminal up to date with the text page. PageRenderer remembers the
 * page last sent, the attribute in use and the cursor's place and visibility, and update sends
 * only what differs from them. These fields must match what the terminal really received, so a
 * caller has to write out each returned string in full and in order, or call invalidate.
 */
#include "platform/real/terminal/TerminalPage.h"

#include <algorithm>
#include <utility>

#include "platform/Cp437.h"

namespace mv::real {
PageRenderer::PageRenderer(TerminalCodes codes) : codes_(std::move(codes)) {
    for (int code = 0; code < 256; ++code) {
        std::string& glyph = glyphs_[static_cast<std::size_t>(code)];
        glyph.clear();
        appendUtf8(glyph, cp437ToUnicode(static_cast<std::uint8_t>(code)));
    }
}

void PageRenderer::moveIfNeeded(std::string& out, int row, int column) {
    if (cursorKnown_ && cursorRow_ == row && cursorColumn_ == column) return;
    out += codes_.moveTo(row, column);
    cursorKnown_ = true;
    cursorRow_ = row;
    cursorColumn_ = column;
}

namespace {

// Nothing shows on it: blanks on black.
bool rowIsBlank(const TextPage& page, int row) {
    // Foreground colour and the top attribute bit do not count, since a blank cell shows only its
    // background.
    for (int c = 0; c < kColumns; ++c) {
        std::size_t i = static_cast<std::size_t>(row * kColumns + c) * 2;
        if ((page[i] != ' ' && page[i] != 0) || (page[i + 1] & 0x70) != 0) return false;
    }
    return true;
}

}  // namespace

std::string PageRenderer::update(const TextPage& page, int column, int row, bool cursorVisible,
                                 int terminalColumns, int terminalRows) {
    std::string out;
    const int shownRows = std::min(terminalRows, kRows);
    // With a row too few, the first row goes if it is blank or if both edge rows hold something;
    // the last goes only when it alone is blank.
    const int first =
        shownRows < kRows && (rowIsBlank(page, 0) || !rowIsBlank(page, kRows - 1)) ? 1 : 0;
    // A change of first moves every row on the terminal, so comparing with shown_ cell by cell
    // would no longer hold.
    bool full = !valid_ || first != firstRow_;
    firstRow_ = first;
    if (full) {
        out += codes_.clear;
        attribute_ = -1;
        cursorKnown_ = false;
    }
    bool lastCellScrolls =
        codes_.lastCellScrolls && terminalColumns == kColumns && terminalRows == shownRows;
    for (int r = first; r < first + shownRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            std::size_t i = static_cast<std::size_t>(r * kColumns + c) * 2;
            if (!full && page[i] == shown_[i] && page[i + 1] == shown_[i + 1]) continue;
            // The corner cell is left undrawn, because writing it would scroll the whole page up.
            if (lastCellScrolls && r == first + shownRows - 1 && c == kColumns - 1) continue;
            moveIfNeeded(out, r - first, c);
            if (page[i + 1] != attribute_) {
                attribute_ = page[i + 1];
                out += codes_.attributes[page[i + 1]];
            }
            out += glyphs_[page[i]];
            // After the terminal's last column the cursor waits to wrap: its place is unsure.
            cursorKnown_ = c + 1 < terminalColumns;
            cursorColumn_ = c + 1;
        }
    }
    shown_ = page;
    valid_ = true;
    int wanted = cursorVisible ? 1 : 0;
    if (cursorVisible) {
        // A cursor on the row left out is pulled to the nearest shown one: row 1 with first 1
        // gives -1, clamped to 0.
        moveIfNeeded(out, std::clamp(row - 1 - first, 0, shownRows - 1),
                     std::clamp(column, 1, kColumns) - 1);
    }
    if (wanted != cursorShown_) {
        out += cursorVisible ? codes_.showCursor : codes_.hideCursor;
        cursorShown_ = wanted;
    }
    return out;
}

std::string PageRenderer::notice(const std::string& text, int terminalColumns) {
    std::string out = codes_.clear + codes_.hideCursor + codes_.moveTo(0, 0);
    // Lines broken between words; a word wider than the terminal in pieces.
    const std::size_t width = static_cast<std::size_t>(std::max(0, terminalColumns));
    std::size_t used = 0;
    int row = 0;
    auto newLine = [&] {
        out += codes_.moveTo(++row, 0);
        used = 0;
    };
    for (std::size_t at = 0; width > 0 && at < text.size();) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = std::min(text.find(' ', at), text.size());
        std::size_t word = end - at;
        std::size_t gap = used == 0 ? 0 : 1;
        // At width 10 with 8 used, a word of 5 needs 8 + 1 + 5 = 14 and moves to a new line. A
        // word of 25 starts on an empty line and is cut into 10, 10 and 5.
        if (used > 0 && used + gap + std::min(word, width) > width) {
            newLine();
            gap = 0;
        }
        std::size_t take = std::min(word, width - used - gap);
        out += std::string(gap, ' ') + text.substr(at, take);
        used += gap + take;
        at += take;
        if (take < word) newLine();
    }
    // The page is gone from the screen, so the next update redraws it all; the cursor is recorded
    // as hidden because the codes above hid it.
    valid_ = false;
    cursorKnown_ = false;
    cursorShown_ = 0;
    attribute_ = -1;
    return out;
}

}  // namespace mv::real
