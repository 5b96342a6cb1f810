// How the 320x200 frame reaches a terminal: which way of drawing it speaks,
// where the picture goes and how large, and the bytes that show the frame
// through the DAC. Nothing here talks to a terminal, so tests call it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/GraphicsText.h"
#include "platform/Platform.h"
#include "platform/real/RealTerminal.h"

namespace mv::real {

enum class GraphicsKind { blocks, sixel, kitty };

// Kitty's graphics query, the text area's size in pixels and the primary
// device attributes, which every terminal answers; the answer ends with the
// attributes' final 'c', so a terminal that ignores the rest costs no wait.
std::string graphicsQuery();
// The pixel size and device attributes alone (after the terminal was resized).
std::string pixelSizeQuery();
inline constexpr char kQueryEnd = 'c';
// Kitty when the environment or the answer says so, else sixel when either
// says so (4 among the device attributes), else coloured blocks.
GraphicsKind chooseGraphics(bool environmentKitty, bool environmentSixel,
                            const std::string& answer);
// Fills the pixel size from the answer (CSI 4 ; height ; width t); false when it has none.
bool parsePixelSize(const std::string& answer, TerminalSize& size);

enum class BlockColours { direct, indexed256, indexed16 };

// What the environment (TERM and its neighbours, as libchafa reads them) says.
struct EnvironmentGraphics {
    bool kitty = false;
    bool sixel = false;
    BlockColours colours = BlockColours::direct;
    bool halfBlocksOnly = false;  // the Linux console's font has no quadrants
};
EnvironmentGraphics environmentGraphics(char** environment);

struct GraphicsLayout {
    GraphicsKind kind = GraphicsKind::blocks;
    int scale = 1;   // sixel, kitty: each frame pixel becomes scale x scale screen pixels
    int column = 1;  // the cell of the picture's top-left corner, 1-based
    int row = 1;
    int cellsWide = 80;  // blocks: the cells the frame is spread over
    int cellsHigh = 25;
    BlockColours colours = BlockColours::direct;
    bool halfBlocksOnly = false;  // for fonts without the quadrant characters
};

// The largest whole enlargement that fits (one text row is kept free below a
// pixel picture so that it never scrolls), centred on whole cells; scale 1 at
// the top-left when the pixel size is unknown. Blocks: 80x25 cells per
// enlargement step, or the whole terminal when it is smaller.
GraphicsLayout planLayout(GraphicsKind kind, const TerminalSize& size);

// A DAC component 0-63 on the 0-255 scale (0 -> 0, 63 -> 255).
inline std::uint8_t dacTo8(std::uint8_t value) {
    return static_cast<std::uint8_t>((value * 255 + 31) / 63);
}

// Turns frame + DAC into terminal bytes. Pixel kinds hand on the frame
// already enlarged by whole pixels, so nothing is resampled: sixel goes to
// libsixel as palette indices whose colour registers are the DAC's own
// colours, so every pixel is exactly its DAC colour; kitty goes to libchafa as RGBA on a
// canvas of exactly that size. Blocks let libchafa reduce the frame to cells
// and write the text cells as characters over it, readable at any size.
class FrameEncoder {
  public:
    explicit FrameEncoder(const GraphicsLayout& layout);
    ~FrameEncoder();
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    // The bytes that draw the frame seen through the DAC at the layout's place.
    const std::string& encode(const Frame& frame, const Palette& dac, const TextCells& text);
    const GraphicsLayout& layout() const { return layout_; }
    // Size of the image handed to the library (pixel kinds: the enlarged
    // frame, sixel rows padded with colour 0 to a multiple of 6).
    int imageWidth() const { return imageWidth_; }
    int imageHeight() const { return imageHeight_; }

  private:
    void fillPixels(const Frame& frame, const Palette& dac);
    void fillIndices(const Frame& frame);
    void appendSixel();
    void appendBlocks(const Palette& dac, const TextCells& text);

    struct Chafa;
    struct Sixel;
    GraphicsLayout layout_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    std::unique_ptr<Chafa> chafa_;       // kitty, blocks
    std::unique_ptr<Sixel> sixel_;       // sixel
    std::vector<std::uint32_t> pixels_;  // kitty, blocks: RGBA bytes in memory order
    std::vector<std::uint8_t> indices_;  // sixel: DAC indices
    std::string out_;
};

}  // namespace mv::real
