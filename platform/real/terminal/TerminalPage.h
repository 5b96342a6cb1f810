// Brings a terminal from what it shows to what the text page holds, sending
// only the cells that changed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Platform.h"

namespace mv::real {

// The escape sequences of one terminal (from its terminfo entry).
struct TerminalCodes {
    std::function<std::string(int row, int column)> moveTo;  // 0-based
    std::array<std::string, 256> attributes;  // shows a PC attribute byte, all else off
    std::string clear;                        // blanks the screen in the default colours
    std::string hideCursor;
    std::string showCursor;
    bool lastCellScrolls = false;  // writing the terminal's bottom-right cell scrolls it
};

// The fewest rows that show the page: on one row fewer than it has, a row nothing is drawn on
// is left out (the first, or else the last).
inline constexpr int kFewestRows = kRows - 1;

class PageRenderer {
  public:
    explicit PageRenderer(TerminalCodes codes);
    // The terminal's content and cursor are unknown: the next update clears
    // it, draws every cell and sets the cursor again.
    void invalidate() {
        valid_ = false;
        cursorShown_ = -1;
    }
    // The bytes that make the terminal (columns x rows, at least kFewestRows) show `page` with
    // the cursor (1-based page cell) shown or hidden. Empty when it shows them already.
    std::string update(const TextPage& page, int column, int row, bool cursorVisible,
                       int terminalColumns, int terminalRows);
    // The bytes that blank the screen and show one line of text at the top.
    std::string notice(const std::string& text, int terminalColumns);

  private:
    void moveIfNeeded(std::string& out, int row, int column);

    TerminalCodes codes_;
    std::array<std::string, 256> glyphs_;  // UTF-8 of each CP437 code
    TextPage shown_{};
    bool valid_ = false;
    int attribute_ = -1;  // the rendition the terminal uses now; -1 unknown
    bool cursorKnown_ = false;
    int cursorRow_ = 0;  // 0-based, where the terminal's cursor is
    int cursorColumn_ = 0;
    int cursorShown_ = -1;  // 0 hidden, 1 shown, -1 unknown
    int firstRow_ = 0;      // the page row (0-based) on the terminal's first row
};

}  // namespace mv::real
