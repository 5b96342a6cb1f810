/*
 * Refuses a scale outside 1 to kMaxScale, then hands the layout to the factory of its kind; a
 * refusal comes back as an error text with a null encoder.
 */
#include "platform/real/graphics/GraphicsEncode.h"

namespace mv::real {

StartedEncoder makeEncoder(const GraphicsLayout& layout) {
    StartedEncoder started;
    // Block layouts pass as well: planLayout and inlineGraphics leave their scale at 1.
    if (layout.scale < 1 || layout.scale > kMaxScale) {
        started.error = "The preview cannot enlarge the picture " + std::to_string(layout.scale) +
                        " times (at most " + std::to_string(kMaxScale) + ")";
        return started;
    }
    switch (layout.kind) {
        case GraphicsKind::kitty:
            started.encoder = makeKittyEncoder(layout);
            break;
        case GraphicsKind::sixel:
            started.encoder = makeSixelEncoder(layout);
            break;
        case GraphicsKind::blocks:
            started.encoder = makeBlockEncoder(layout);
            break;
    }
    return started;
}

}  // namespace mv::real
