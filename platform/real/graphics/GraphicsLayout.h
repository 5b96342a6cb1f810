// Which way of drawing the terminal speaks and where the 320x200 frame goes
// on it, and how large. Nothing here talks to a terminal, so tests call it directly.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/real/terminal/RealTerminal.h"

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

// A 7680x4320 screen holds the frame 21 times enlarged with a text row to
// spare; a terminal that claims more pixels gets no larger picture.
inline constexpr int kMaxScale = 21;
// Block view: 320x100 cells give every frame pixel half a cell, all the detail there is.
inline constexpr int kMaxBlockStep = 4;

struct GraphicsLayout {
    GraphicsKind kind = GraphicsKind::blocks;
    int scale = 1;  // sixel, kitty: each frame pixel becomes scale x scale screen pixels
    int frameWidth = kFrameWidth;  // the top-left part of the frame that is drawn
    int frameHeight = kFrameHeight;
    int column = 1;  // the cell of the picture's top-left corner, 1-based
    int row = 1;
    int cellsWide = 80;  // blocks: the cells the frame is spread over
    int cellsHigh = 25;
    // Blocks: the frame's rows spread over them; on 24 rows the unused last text row is left
    // out, so that each text row keeps a row of cells.
    int frameRows = kFrameHeight;
    BlockColours colours = BlockColours::direct;  // also of the black around the picture
    bool halfBlocksOnly = false;                  // for fonts without the quadrant characters
    bool kittyPng = true;  // kitty: a palette PNG where the PNG module loads, else deflated RGB
};

// The largest whole enlargement that fits (one text row is kept free below a
// pixel picture so that it never scrolls), at most kMaxScale, centred on whole
// cells; scale 1 at the top-left when the pixel size is unknown. Blocks: 80x25
// cells per enlargement step up to kMaxBlockStep, or the whole terminal when it is smaller.
GraphicsLayout planLayout(GraphicsKind kind, const TerminalSize& size);

// Moves the cursor to a 1-based cell.
std::string cursorTo(int row, int column);

// Sets the background to black in the colours the terminal speaks.
std::string blackBackground(BlockColours colours);

}  // namespace mv::real
