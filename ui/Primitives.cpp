/*
 * Draws straight into the text page, where each cell is a character byte followed by its colour
 * byte, and keeps whole-page copies for dialogs. Text and colours are written separately, so
 * either can change without the other. Saved pages form a stack: the last one pushed is the first
 * restored.
 */
#include <new>

#include "ui/Ui.h"

namespace mv {
namespace {

std::size_t cellOffset(int x, int y) {
    return static_cast<std::size_t>((y - 1) * kColumns + (x - 1)) * 2;
}

bool onScreen(int x, int y) {
    return x >= 1 && x <= kColumns && y >= 1 && y <= kRows;
}

void setAttr(TextPage& p, int x, int y, std::uint8_t attr) {
    if (onScreen(x, y)) p[cellOffset(x, y) + 1] = attr;
}

}  // namespace

void putCell(TextScreen& s, int x, int y, std::uint8_t character, std::uint8_t attr) {
    std::size_t at = cellOffset(x, y);
    // Guards the page, not the row: column 81 lands in column 1 of the next row. An offset below
    // zero wraps to a huge value and is refused as well.
    if (at + 1 >= kPageBytes) return;
    s.page()[at] = character;
    s.page()[at + 1] = attr;
}

void drawBox(TextScreen& s, int x1, int y1, int x2, int y2, std::uint8_t fillAttr,
             std::uint8_t frameAttr) {
    TextPage& p = s.page();
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) putCell(s, x, y, ' ', fillAttr);
        if (y > y1) {
            // The shadow recolours two columns to the right, from the second row down, and leaves
            // the characters beneath readable.
            setAttr(p, x2 + 1, y, 0x07);
            setAttr(p, x2 + 2, y, 0x07);
        }
    }
    for (int x = x1; x <= x2; ++x) {
        putCell(s, x, y1, 223, frameAttr);
        putCell(s, x, y1 + 2, 196, frameAttr);
        putCell(s, x, y2, 220, frameAttr);
        setAttr(p, x + 1, y2 + 1, 0x07);
    }
    setAttr(p, x2 + 2, y2 + 1, 0x07);
}

void writeText(TextScreen& s, int x, int y, const Text& text) {
    // Cells are consecutive: past column 80 the text goes on in the next row, never past the page.
    std::size_t at = cellOffset(x, y);
    TextPage& p = s.page();
    for (unsigned char c : text) {
        if (at >= kPageBytes) break;
        p[at] = c;
        at += 2;
    }
}

void writeCentred(TextScreen& s, int y, const Text& text) {
    if (text.empty()) return;
    // Ten characters start at column 35 and end at 44.
    writeText(s, 40 - static_cast<int>(text.size()) / 2, y, text);
}

void paintAttributes(TextScreen& s, int x, int y, int count, std::uint8_t attr) {
    std::size_t at = cellOffset(x, y) + 1;
    TextPage& p = s.page();
    for (int i = 0; i < count && at < kPageBytes; ++i, at += 2) p[at] = attr;
}

SavedScreen saveScreen(Platform& pc) {
    // The non-throwing form returns null, so failure reaches runtimeError instead of raising an
    // exception.
    SavedScreen copy(new (std::nothrow) TextPage);
    if (!copy) runtimeError(pc.process, 203);
    *copy = pc.screen.page();
    return copy;
}

void restoreScreen(TextScreen& s, SavedScreen saved) {
    if (saved) s.page() = *saved;
}

void pushScreen(Ui& ui) {
    SavedScreen copy = saveScreen(ui.pc);
    try {
        ui.stack.copies.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        runtimeError(ui.pc.process, 203);
    }
}

void popScreen(Ui& ui) {
    // A pop without a matching push leaves the screen as it is.
    if (ui.stack.copies.empty()) return;
    SavedScreen top = std::move(ui.stack.copies.back());
    ui.stack.copies.pop_back();
    restoreScreen(ui.pc.screen, std::move(top));
}

}  // namespace mv
