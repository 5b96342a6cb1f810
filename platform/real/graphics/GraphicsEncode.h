// Turns the frame seen through the DAC into the bytes of one way of drawing
// it on a terminal, at the place and size the layout says. One encoder per
// kind, each in its own file; nothing here talks to a terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/GraphicsText.h"
#include "platform/Platform.h"
#include "platform/real/graphics/GraphicsLayout.h"

namespace mv::real {

class FrameEncoder {
  public:
    virtual ~FrameEncoder() = default;
    // Sets `out` to the bytes that draw the frame at the layout's place; the
    // message when it cannot (then `out` is to be thrown away).
    virtual ResultText encode(const Frame& frame, const Palette& dac, const TextCells& text,
                              std::string& out) = 0;
    const GraphicsLayout& layout() const { return layout_; }

  protected:
    explicit FrameEncoder(const GraphicsLayout& layout) : layout_(layout) {}
    GraphicsLayout layout_;
};

struct StartedEncoder {
    std::unique_ptr<FrameEncoder> encoder;  // null when it could not start
    ResultText error;
};

// The encoder of the layout's kind; refuses an enlargement beyond kMaxScale.
StartedEncoder makeEncoder(const GraphicsLayout& layout);

// Kitty: the frame enlarged by whole pixels as a palette PNG (f=100), or as
// deflated RGB (o=z) without the PNG module, one image replaced in place. Sixel: our own encoder,
// one colour register per colour shown, set to its exact DAC colour. Blocks: libchafa's choice of
// block characters, with the text cells as characters, sending only changed cells.
std::unique_ptr<FrameEncoder> makeKittyEncoder(const GraphicsLayout& layout);
std::unique_ptr<FrameEncoder> makeSixelEncoder(const GraphicsLayout& layout);
std::unique_ptr<FrameEncoder> makeBlockEncoder(const GraphicsLayout& layout);

}  // namespace mv::real
