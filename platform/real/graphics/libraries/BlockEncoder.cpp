// Blocks: libchafa reduces the frame to block characters in two colours per
// cell, the text cells are written over it as characters (readable at any
// size), and only the cells that look different from the last frame are sent,
// each colour only when it is not already the one in force.
#include <chafa.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/Cp437.h"
#include "platform/real/graphics/BlockLibrary.h"

namespace mv::real {
namespace {

// chafa starts a worker per core; on many cores the workers spend more
// time waking each other than encoding one 320x200 frame (measured).
constexpr int kEncoderThreads = 4;
// A full block covers its whole cell, so readCells drops the background colour of such a cell.
constexpr gunichar kFullBlock = 0x2588;
// Differs from every real colour, which is 0 or more after readCells, and from the -1 that
// appendChanges starts with.
constexpr int kUnseen = -2;  // a colour the cell's character does not show

// Packs a DAC entry as 0xRRGGBB, the form chafa takes in writeText and appendColour splits again
// in direct mode. Index 5 reads entries 15, 16 and 17.
std::uint32_t packedRgb(const Palette& dac, std::uint8_t index) {
    std::size_t at = static_cast<std::size_t>(index) * 3;
    return static_cast<std::uint32_t>(dacTo8(dac[at])) << 16 |
           static_cast<std::uint32_t>(dacTo8(dac[at + 1])) << 8 | dacTo8(dac[at + 2]);
}

// What can be seen of one terminal cell. Equality decides whether the cell is sent again, so a
// colour its character hides must be kUnseen; otherwise two blanks with different hidden
// foregrounds would count as a change.
struct Cell {
    gunichar character = 0;
    int foreground = kUnseen;
    int background = kUnseen;
    bool operator==(const Cell&) const = default;
};

// encode() fills pixels_, has chafa draw them on canvas_, puts the text on the canvas, reads the
// result into cells_ and sends what differs from shown_. The buffers are sized for one layout, and
// a new encoder knows nothing of the screen, so its first frame sends every cell.
class BlockEncoder final : public FrameEncoder {
  public:
    explicit BlockEncoder(const GraphicsLayout& layout) : FrameEncoder(layout) {
        chafa_set_n_threads(kEncoderThreads);
        chafa_canvas_config_set_dither_mode(config_, CHAFA_DITHER_MODE_NONE);
        // Preprocessing may boost contrast and saturation, which would move the colours away from
        // the DAC's.
        chafa_canvas_config_set_preprocessing_enabled(config_, FALSE);
        chafa_canvas_config_set_pixel_mode(config_, CHAFA_PIXEL_MODE_SYMBOLS);
        // The mode decides what readCells gets back, so it must agree with the sequences
        // appendColour writes. The 240-colour mode leaves out the first 16 entries, which users
        // often redefine.
        chafa_canvas_config_set_canvas_mode(
            config_, layout_.colours == BlockColours::direct       ? CHAFA_CANVAS_MODE_TRUECOLOR
                     : layout_.colours == BlockColours::indexed256 ? CHAFA_CANVAS_MODE_INDEXED_240
                                                                   : CHAFA_CANVAS_MODE_INDEXED_16);
        chafa_canvas_config_set_geometry(config_, layout_.cellsWide, layout_.cellsHigh);
        // Each cell in two colours that occur in it, not in blends of them.
        chafa_canvas_config_set_color_extractor(config_, CHAFA_COLOR_EXTRACTOR_MEDIAN);
        symbols_ = chafa_symbol_map_new();
        chafa_symbol_map_add_by_tags(
            symbols_,
            static_cast<ChafaSymbolTags>(
                CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                (layout_.halfBlocksOnly ? CHAFA_SYMBOL_TAG_HALF : CHAFA_SYMBOL_TAG_BLOCK)));
        chafa_canvas_config_set_symbol_map(config_, symbols_);
        // The canvas takes a copy of the configuration, so every setting has to be made before
        // this line.
        canvas_ = chafa_canvas_new(config_);
        // chafa matches symbols against 8x8 pixels per cell; an image of
        // exactly that size keeps each cell to the frame pixels under it.
        pixels_.resize(static_cast<std::size_t>(imageWidth()) *
                       static_cast<std::size_t>(imageHeight()));
        cells_.resize(static_cast<std::size_t>(layout_.cellsWide * layout_.cellsHigh));
        shown_.resize(cells_.size());
    }
    ~BlockEncoder() override {
        if (canvas_) chafa_canvas_unref(canvas_);
        chafa_symbol_map_unref(symbols_);
        chafa_canvas_config_unref(config_);
    }
    BlockEncoder(const BlockEncoder&) = delete;
    BlockEncoder& operator=(const BlockEncoder&) = delete;

    ResultText encode(const Frame& frame, const Palette& dac, const TextCells& text,
                      std::string& out) override {
        // The constructor cannot return an error, so a missing canvas is reported here, before out
        // is touched.
        if (!canvas_) return "libchafa could not start";
        fillPixels(frame, dac);
        chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                     reinterpret_cast<const guint8*>(pixels_.data()), imageWidth(),
                                     imageHeight(), imageWidth() * 4);
        // Text goes on after the drawing, which rewrites the whole canvas, and before the cells
        // are read back.
        writeText(dac, text);
        readCells();
        out.clear();
        appendChanges(out);
        return {};
    }

  private:
    int imageWidth() const { return layout_.cellsWide * 8; }
    int imageHeight() const { return layout_.cellsHigh * 8; }

    // Scales by picking one frame pixel per image pixel, without blending. With 80 cells across,
    // the image is 640 wide and x = 5 reads frame column 5 * 320 / 640 = 2. The division rounds
    // down, so the last x and y stay inside the frame.
    void fillPixels(const Frame& frame, const Palette& dac) {
        std::array<std::uint32_t, 256> colour{};
        for (std::size_t i = 0; i < 256; ++i) {
            // Copied as bytes, so memory holds red, green, blue, alpha on any byte order, as the
            // RGBA8 pixel type demands.
            const std::uint8_t rgba[4] = {dacTo8(dac[i * 3]), dacTo8(dac[i * 3 + 1]),
                                          dacTo8(dac[i * 3 + 2]), 255};
            std::memcpy(&colour[i], rgba, 4);
        }
        const std::size_t width = static_cast<std::size_t>(imageWidth());
        const std::size_t height = static_cast<std::size_t>(imageHeight());
        const auto shownWidth = static_cast<std::size_t>(layout_.frameWidth);
        // On 24 rows the frame's last text row, never written, is left out too.
        const auto shownHeight =
            static_cast<std::size_t>(std::min(layout_.frameHeight, layout_.frameRows));
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* source = &frame[(y * shownHeight / height) * kFrameWidth];
            for (std::size_t x = 0; x < width; ++x)
                pixels_[y * width + x] = colour[source[x * shownWidth / width]];
        }
    }

    // Maps each 8x8 text cell of the frame to canvas cells, blanks them and writes the character
    // once. With w = 80, column 2 covers canvas columns 2 and 3, yet the second letter of a word
    // begun in column 1 goes to canvas column 1, so words stay unspaced.
    void writeText(const Palette& dac, const TextCells& text) {
        const int w = layout_.cellsWide;
        const int h = layout_.cellsHigh;
        const auto background = static_cast<gint>(packedRgb(dac, 0));
        auto firstCell = [](int pixel, int cells, int pixels) { return pixel * cells / pixels; };
        const int frameRows = layout_.frameRows;
        for (int row = 1; row <= std::min(kTextCellRows, frameRows / 8); ++row) {
            const int y0 = firstCell((row - 1) * 8, h, frameRows);
            // At least one canvas row, even when the picture is small: with h = 12 and frameRows =
            // 200, row 1 would otherwise run from 0 to 8 * 12 / 200 = 0 and blank nothing.
            const int y1 = std::max(y0 + 1, firstCell(row * 8, h, frameRows));
            int runStart = -1;  // canvas column where the current run of written cells begins
            int runLength = 0;
            for (int column = 1; column <= kTextCellColumns; ++column) {
                const TextCell& cell = textCellAt(text, column, row);
                // A gap ends the run, so the next written cell starts again at its own scaled
                // column and text further right keeps its place.
                if (!cell.written) {
                    runStart = -1;
                    continue;
                }
                const int x0 = firstCell((column - 1) * 8, w, kFrameWidth);
                const int x1 = std::max(x0 + 1, firstCell(column * 8, w, kFrameWidth));
                for (int y = y0; y < y1 && y < h; ++y) {
                    for (int x = x0; x < x1 && x < w; ++x) {
                        // A space with both colours the same removes the block character chafa
                        // chose for the picture here.
                        chafa_canvas_set_char_at(canvas_, x, y, ' ');
                        chafa_canvas_set_colors_at(canvas_, x, y, background, background);
                    }
                }
                if (runStart < 0) {
                    runStart = x0;
                    runLength = 0;
                }
                // Characters of a run stand side by side, one terminal cell each.
                const int x = runStart + runLength++;
                // Only the top canvas row of the text cell gets the character; the rows below it
                // stay blank. The colours are packed RGB in the indexed modes too, where chafa
                // finds the palette entry itself.
                if (x < w && y0 < h) {
                    chafa_canvas_set_char_at(canvas_, x, y0, cp437ToUnicode(cell.character));
                    chafa_canvas_set_colors_at(
                        canvas_, x, y0, static_cast<gint>(packedRgb(dac, cell.colour)), background);
                }
            }
        }
    }

    // Turns the canvas into comparable cells: packed RGB in direct mode, palette indexes
    // otherwise.
    void readCells() {
        const bool direct = layout_.colours == BlockColours::direct;
        for (int y = 0; y < layout_.cellsHigh; ++y) {
            for (int x = 0; x < layout_.cellsWide; ++x) {
                Cell& c = cells_[static_cast<std::size_t>(y * layout_.cellsWide + x)];
                gint fg = 0, bg = 0;
                if (direct)
                    chafa_canvas_get_colors_at(canvas_, x, y, &fg, &bg);
                else
                    chafa_canvas_get_raw_colors_at(canvas_, x, y, &fg, &bg);
                c.character = chafa_canvas_get_char_at(canvas_, x, y);
                // Chafa's negative value for transparent becomes 0, so appendColour never gets a
                // negative number. A space shows no foreground and a full block no background.
                c.foreground = c.character == ' ' ? kUnseen : std::max(fg, 0);
                c.background = c.character == kFullBlock ? kUnseen : std::max(bg, 0);
            }
        }
    }

    // Writes the parameters only, without the escape or the final m, so that appendChanges can
    // join both colours in one sequence.
    void appendColour(std::string& out, int value, bool foreground) const {
        switch (layout_.colours) {
            case BlockColours::direct:
                out += foreground ? "38;2;" : "48;2;";
                out += std::to_string(value >> 16 & 255) + ";" + std::to_string(value >> 8 & 255) +
                       ";" + std::to_string(value & 255);
                return;
            case BlockColours::indexed256:
                out += (foreground ? "38;5;" : "48;5;") + std::to_string(value);
                return;
            case BlockColours::indexed16:
                // Colours 0 to 7 give 30 to 37, and 8 to 15 give the bright codes from 90:
                // foreground 9 is 30 + 9 + 52 = 91, background 9 is 101.
                out += std::to_string((foreground ? 30 : 40) + (value < 8 ? value : value + 52));
                return;
        }
    }

    // The terminal's rendition is unknown at the start of a frame and reset at its end.
    void appendChanges(std::string& out) {
        // No cell has colour -1 and no cell lies at row -1, so the first cell sent gets a cursor
        // move and each colour it shows.
        int foreground = -1, background = -1;
        int cursorRow = -1, cursorColumn = -1;
        for (int y = 0; y < layout_.cellsHigh; ++y) {
            for (int x = 0; x < layout_.cellsWide; ++x) {
                const std::size_t at = static_cast<std::size_t>(y * layout_.cellsWide + x);
                const Cell& c = cells_[at];
                if (shownValid_ && c == shown_[at]) continue;
                const int row = layout_.row + y, column = layout_.column + x;
                // Writing a character moves the cursor one column on, so neighbouring changed
                // cells need no move of their own.
                if (row != cursorRow || column != cursorColumn) out += cursorTo(row, column);
                // A hidden colour is neither sent nor recorded, so the colour in force stays known
                // for the cells after it.
                const bool newForeground = c.foreground != kUnseen && c.foreground != foreground;
                const bool newBackground = c.background != kUnseen && c.background != background;
                if (newForeground || newBackground) {
                    out += "\x1b[";
                    if (newForeground) appendColour(out, foreground = c.foreground, true);
                    if (newForeground && newBackground) out += ';';
                    if (newBackground) appendColour(out, background = c.background, false);
                    out += 'm';
                }
                // Six bytes is the most g_unichar_to_utf8 writes; it adds no terminator, so its
                // result gives the length.
                char utf8[6];
                out.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c.character, utf8)));
                cursorRow = row;
                cursorColumn = column + 1;
            }
        }
        // When no cell changed, out stays empty.
        if (foreground != -1 || background != -1) out += "\x1b[0m";
        // The cells count as shown from here on, so the caller must write each result to the
        // terminal before asking for the next.
        shown_ = cells_;
        shownValid_ = true;
    }

    ChafaCanvasConfig* config_ = chafa_canvas_config_new();
    ChafaSymbolMap* symbols_ = nullptr;
    ChafaCanvas* canvas_ = nullptr;
    std::vector<std::uint32_t> pixels_;  // RGBA bytes in memory order
    std::vector<Cell> cells_;            // this frame's
    std::vector<Cell> shown_;            // what the terminal shows
    bool shownValid_ = false;
};

}  // namespace

// Always returns an encoder; if chafa made no canvas, its encode() says so.
std::unique_ptr<FrameEncoder> makeChafaEncoder(const GraphicsLayout& layout) {
    return std::make_unique<BlockEncoder>(layout);
}

}  // namespace mv::real
