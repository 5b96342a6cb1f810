// The 8x8 font of the graphics preview's text cells: printable ASCII, drawn
// for this program; every other code is blank.
#pragma once

#include <array>
#include <cstdint>

namespace mv {

// Eight rows, top first; bit 7 is the leftmost pixel of a row.
using Glyph = std::array<std::uint8_t, 8>;
const Glyph& glyph8x8(std::uint8_t character);

}  // namespace mv
