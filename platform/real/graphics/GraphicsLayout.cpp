/*
 * Builds the queries for a terminal, reads its answer and plans where the picture goes and how
 * large it is. The kind choice and the pixel size are both picked out of the answer text by
 * csiParameters, which ignores whatever stands before the sequence it looks for. planLayout then
 * needs that kind and size, and falls back to a fixed place when the pixel size is unknown. No
 * state is kept between calls.
 */
#include "platform/real/graphics/GraphicsLayout.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mv::real {
namespace {

constexpr const char* kKittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
constexpr const char* kPixelSize = "\x1b[14t";
constexpr const char* kDeviceAttributes = "\x1b[c";

// The parameters of the first CSI sequence that starts with `lead` and ends in `final`.
std::vector<int> csiParameters(const std::string& answer, const std::string& lead, char final,
                               bool& found) {
    // An empty parameter counts as 0, so "62;;4" gives 62, 0, 4. Callers must look at `found`
    // first: on a foreign character or a huge number the values read so far are returned with
    // `found` still false.
    std::vector<int> values;
    found = false;
    std::size_t at = answer.find(lead);
    if (at == std::string::npos) return values;
    std::size_t end = answer.find(final, at + lead.size());
    if (end == std::string::npos) return values;
    int value = 0;
    bool any = false;
    for (std::size_t i = at + lead.size(); i < end; ++i) {
        char c = answer[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            any = true;
            // Stops long before the next multiplication by 10 could overflow an int.
            if (value > 100000) return values;
        } else if (c == ';') {
            values.push_back(any ? value : 0);
            value = 0;
            any = false;
        } else {
            return values;
        }
    }
    values.push_back(any ? value : 0);
    found = true;
    return values;
}

}  // namespace

std::string cursorTo(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string blackBackground(BlockColours colours) {
    switch (colours) {
        case BlockColours::direct:
            return "\x1b[48;2;0;0;0m";
        case BlockColours::indexed256:
            return "\x1b[48;5;16m";  // 0-15 are the user's own colours; 16 is black
        case BlockColours::indexed16:
            break;
    }
    return "\x1b[40m";
}

std::string graphicsQuery() {
    return std::string(kKittyQuery) + kPixelSize + kDeviceAttributes;
}

std::string pixelSizeQuery() {
    return std::string(kPixelSize) + kDeviceAttributes;
}

GraphicsKind chooseGraphics(bool environmentKitty, bool environmentSixel,
                            const std::string& answer) {
    if (environmentKitty || answer.find("\x1b_Gi=31;OK") != std::string::npos)
        return GraphicsKind::kitty;
    if (environmentSixel) return GraphicsKind::sixel;
    bool found = false;
    std::vector<int> attributes = csiParameters(answer, "\x1b[?", 'c', found);
    // The first number is the terminal's class, not a feature, so it is skipped: "\x1b[?62;4c"
    // chooses sixel, "\x1b[?4c" does not.
    if (found && std::find(attributes.begin() + (attributes.empty() ? 0 : 1), attributes.end(),
                           4) != attributes.end())
        return GraphicsKind::sixel;
    return GraphicsKind::blocks;
}

bool parsePixelSize(const std::string& answer, TerminalSize& size) {
    bool found = false;
    std::vector<int> v = csiParameters(answer, "\x1b[4;", 't', found);
    // The leading 4 is part of the searched text, so "\x1b[4;800;1280t" leaves 800 and 1280,
    // height first. `size` stays untouched on failure.
    if (!found || v.size() != 2 || v[0] <= 0 || v[1] <= 0) return false;
    size.pixelHeight = v[0];
    size.pixelWidth = v[1];
    return true;
}

GraphicsLayout planLayout(GraphicsKind kind, const TerminalSize& size) {
    GraphicsLayout layout;
    layout.kind = kind;
    const int columns = std::max(size.columns, 1);
    const int rows = std::max(size.rows, 1);
    if (kind == GraphicsKind::blocks) {
        // A terminal of 200x60 cells gives min(2, 2) = 2, so 160x50 cells placed at column 21, row
        // 6. The lower bound of 1 covers terminals under 80x25, whose own size is then used.
        int step = std::clamp(std::min(columns / 80, rows / 25), 1, kMaxBlockStep);
        layout.cellsWide = columns >= 80 ? 80 * step : columns;
        layout.cellsHigh = rows >= 25 ? 25 * step : rows;
        // 192 frame rows over 24 cell rows keep 8 to a cell, as 200 over 25 do.
        if (rows < 25) layout.frameRows = kFrameHeight - 8;
        layout.column = 1 + (columns - layout.cellsWide) / 2;
        layout.row = 1 + (rows - layout.cellsHigh) / 2;
        return layout;
    }
    if (size.pixelWidth <= 0 || size.pixelHeight <= 0 || size.columns <= 0 || size.rows <= 0)
        return layout;
    const int cellWidth = std::max(1, size.pixelWidth / columns);
    const int cellHeight = std::max(1, size.pixelHeight / rows);
    const int usableHeight = size.pixelHeight - cellHeight;
    // With 1920x1080 pixels and 240x54 cells, a cell is 8x20 and 1060 rows are usable: min(6, 5) =
    // 5, a picture of 1600x1000 at column 21, row 2.
    layout.scale = std::clamp(std::min(size.pixelWidth / kFrameWidth, usableHeight / kFrameHeight),
                              1, kMaxScale);
    // The clamp to scale 1 can leave the picture larger than the screen; the max with 0 then keeps
    // it at the first cell.
    layout.column = 1 + std::max(0, (size.pixelWidth - kFrameWidth * layout.scale) / 2) / cellWidth;
    layout.row = 1 + std::max(0, (usableHeight - kFrameHeight * layout.scale) / 2) / cellHeight;
    return layout;
}

}  // namespace mv::real
