// Whether a screen read back from the calculator shows the system's prompt.
#pragma once

#include <cstdint>
#include <vector>

#include "export/PictureVariable.h"

namespace mv::test {

// The system's prompt ":>" at the left edge of a text line, as the leftmost 16
// pixels of its rows: in the large font of the wide models and in the small
// font the TI-89 uses.
inline const std::vector<std::vector<std::uint16_t>>& promptGlyphs() {
    static const std::vector<std::vector<std::uint16_t>> glyphs = {
        {0x0080, 0x3040, 0x3020, 0x0010, 0x3020, 0x3040, 0x0080},
        {0x1000, 0x4800, 0x0400, 0x4800, 0x1000}};
    return glyphs;
}

inline bool showsPrompt(const PictureBits& screen) {
    const std::size_t stride = static_cast<std::size_t>((screen.width + 7) / 8);
    if (stride < 2 || screen.rows.size() < stride * static_cast<std::size_t>(screen.height))
        return false;
    auto left = [&](int row) {
        const std::size_t at = stride * static_cast<std::size_t>(row);
        return static_cast<std::uint16_t>(screen.rows[at] << 8 | screen.rows[at + 1]);
    };
    for (const auto& glyph : promptGlyphs()) {
        const int rows = static_cast<int>(glyph.size());
        for (int top = 1; top + rows < screen.height; ++top) {
            bool match = left(top - 1) == 0 && left(top + rows) == 0;
            for (int r = 0; match && r < rows; ++r) match = left(top + r) == glyph[r];
            if (match) return true;
        }
    }
    return false;
}

}  // namespace mv::test
