// The linear-light fit written plainly, pixel by pixel and with the sRGB formula
// in place of its lookup, as it was before it was made fast: the fast one must
// give the same bytes on every picture.
#pragma once

#include "import/Decoded.h"

namespace mv::test {

void referenceFitIntoPicture(const RgbaImage& image, int fitWidth, int fitHeight, Picture& picture);

}  // namespace mv::test
