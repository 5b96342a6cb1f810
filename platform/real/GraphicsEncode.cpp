/*
 * Finds out how a terminal can show pictures and turns palette frames into the bytes that draw
 * them. The query answers and the environment lead to a GraphicsKind, planLayout gives that kind a
 * place and size, and a FrameEncoder built from the layout then encodes frame after frame. Sixel
 * frames become register numbers for libsixel; kitty and block frames become RGBA pixels on a
 * chafa canvas. Each path gathers its output in out_, which encode clears first and returns by
 * reference, so a caller must use the bytes before the next call.
 */
#include "platform/real/GraphicsEncode.h"

#include <chafa.h>
#include <sixel.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "platform/Cp437.h"

namespace mv::real {
namespace {

constexpr int kEncoderThreads = 4;
// The terminal repeats the id in its reply, and chooseGraphics looks for Gi=31 there, so the two
// must change together.
constexpr const char* kKittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
constexpr const char* kPixelSize = "\x1b[14t";
constexpr const char* kDeviceAttributes = "\x1b[c";

// The parameters of the first CSI sequence that starts with `lead` and ends in `final`.
std::vector<int> csiParameters(const std::string& answer, const std::string& lead, char final,
                               bool& found) {
    // With lead ESC[4; and final t, the answer ESC[4;400;640t gives 400 and 640. An empty
    // parameter counts as 0. On any early return found stays false and the list may be partly
    // filled, so callers must look at found first.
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
            // Stops long digit strings before they overflow: value is at most 100000 when it is
            // next multiplied by ten.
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

std::string cursorTo(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::uint32_t packedRgb(const Palette& dac, std::uint8_t index) {
    // The DAC holds three bytes per colour; the result is 0xRRGGBB, with red highest.
    std::size_t at = static_cast<std::size_t>(index) * 3;
    return static_cast<std::uint32_t>(dacTo8(dac[at])) << 16 |
           static_cast<std::uint32_t>(dacTo8(dac[at + 1])) << 8 | dacTo8(dac[at + 2]);
}

// libchafa 1.12 writes the last base64 character of each chunk without
// shifting its bits, which turns the chunk's last byte 0xFF into 0xF3. Chunks
// hold whole RGBA pixels, so that byte is always an opaque alpha: its correct
// character is '8' before one pad and 'w' before two.
void mendKittyChunkEnds(std::string& bytes) {
    // A group with one pad ends in the low four bits of 0xFF shifted left by two, 60, which is
    // '8'; with two pads it is the low two bits shifted by four, 48, which is 'w'. The search hits
    // the pad right before the escape, so another '=' in front of it means two pads. Chunks
    // without a pad are not touched.
    for (std::size_t end = bytes.find("=\x1b\\"); end != std::string::npos;
         end = bytes.find("=\x1b\\", end + 3)) {
        if (end >= 2 && bytes[end - 1] == '=')
            bytes[end - 2] = 'w';
        else if (end >= 1)
            bytes[end - 1] = '8';
    }
}

}  // namespace

std::string graphicsQuery() {
    return std::string(kKittyQuery) + kPixelSize + kDeviceAttributes;
}

std::string pixelSizeQuery() {
    // Device attributes come last: nearly every terminal answers them, and answers in order, so
    // once that reply is in, a pixel size is no longer to be expected.
    return std::string(kPixelSize) + kDeviceAttributes;
}

GraphicsKind chooseGraphics(bool environmentKitty, bool environmentSixel,
                            const std::string& answer) {
    // Kitty goes before sixel when a terminal has both, and a hint from the environment needs no
    // answer at all.
    if (environmentKitty || answer.find("\x1b_Gi=31;OK") != std::string::npos)
        return GraphicsKind::kitty;
    if (environmentSixel) return GraphicsKind::sixel;
    bool found = false;
    std::vector<int> attributes = csiParameters(answer, "\x1b[?", 'c', found);
    // The first number gives the terminal's class, so it is passed over: in ESC[?62;4;22c the 4
    // means sixel, in ESC[?4;6c it does not.
    if (found && std::find(attributes.begin() + (attributes.empty() ? 0 : 1), attributes.end(),
                           4) != attributes.end())
        return GraphicsKind::sixel;
    return GraphicsKind::blocks;
}

bool parsePixelSize(const std::string& answer, TerminalSize& size) {
    bool found = false;
    std::vector<int> v = csiParameters(answer, "\x1b[4;", 't', found);
    // The reply names the height before the width. When it is missing, malformed or not positive,
    // size keeps its old values.
    if (!found || v.size() != 2 || v[0] <= 0 || v[1] <= 0) return false;
    size.pixelHeight = v[0];
    size.pixelWidth = v[1];
    return true;
}

EnvironmentGraphics environmentGraphics(char** environment) {
    EnvironmentGraphics env;
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
    env.kitty = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
    env.sixel = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    // Tried from the richest colours down; 16 colours are assumed when neither longer form is
    // known.
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
        env.colours = BlockColours::direct;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
        env.colours = BlockColours::indexed256;
    else
        env.colours = BlockColours::indexed16;
    chafa_term_info_unref(info);
    const gchar* term = g_environ_getenv(environment, "TERM");
    // Compares only the first five letters, so linux-16color counts too. The string belongs to
    // environment and is not freed.
    env.halfBlocksOnly = term != nullptr && std::strncmp(term, "linux", 5) == 0;
    return env;
}

GraphicsLayout planLayout(GraphicsKind kind, const TerminalSize& size) {
    GraphicsLayout layout;
    layout.kind = kind;
    const int columns = std::max(size.columns, 1);
    const int rows = std::max(size.rows, 1);
    if (kind == GraphicsKind::blocks) {
        // The step is whole, so each of the 80x25 cells grows alike: 200x60 gives min(2, 2) = 2, a
        // picture of 160x50 cells at column 21, row 6. A terminal below 80 columns or 25 rows is
        // filled in that direction, and the picture shrinks.
        int step = std::max(1, std::min(columns / 80, rows / 25));
        layout.cellsWide = columns >= 80 ? 80 * step : columns;
        layout.cellsHigh = rows >= 25 ? 25 * step : rows;
        layout.column = 1 + (columns - layout.cellsWide) / 2;
        layout.row = 1 + (rows - layout.cellsHigh) / 2;
        return layout;
    }
    // Tests the sizes as given, because columns and rows were already raised to 1 above. Without
    // pixel sizes the layout keeps its defaults except for kind.
    if (size.pixelWidth <= 0 || size.pixelHeight <= 0 || size.columns <= 0 || size.rows <= 0)
        return layout;
    const int cellWidth = std::max(1, size.pixelWidth / columns);
    const int cellHeight = std::max(1, size.pixelHeight / rows);
    // Leaves one cell row free, since a sixel image that touches the bottom row can make the
    // terminal scroll.
    const int usableHeight = size.pixelHeight - cellHeight;
    // For 1280x800 pixels in 160x50 cells, a cell is 8x16 and 784 lines are usable: the scale is
    // min(4, 3) = 3, the column 1 + 160 / 8 = 21 and the row 1 + 92 / 16 = 6. A window smaller
    // than the frame still gets scale 1.
    layout.scale =
        std::max(1, std::min(size.pixelWidth / kFrameWidth, usableHeight / kFrameHeight));
    layout.column = 1 + std::max(0, (size.pixelWidth - kFrameWidth * layout.scale) / 2) / cellWidth;
    layout.row = 1 + std::max(0, (usableHeight - kFrameHeight * layout.scale) / 2) / cellHeight;
    return layout;
}

struct FrameEncoder::Chafa {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    ChafaSymbolMap* symbols = nullptr;
    ChafaTermInfo* info = nullptr;
    ChafaCanvas* canvas = nullptr;
    // Kitty output sets no symbols, and a constructor that throws may leave more of these null,
    // hence the tests.
    ~Chafa() {
        if (canvas) chafa_canvas_unref(canvas);
        if (info) chafa_term_info_unref(info);
        if (symbols) chafa_symbol_map_unref(symbols);
        chafa_canvas_config_unref(config);
    }
    void setSequence(ChafaTermSeq seq, const char* text) {
        // info must be set before the first call.
        chafa_term_info_set_seq(info, seq, text, nullptr);
    }
};

// libsixel writes the image through a callback; it lands at the end of out_.
struct FrameEncoder::Sixel {
    sixel_output_t* output = nullptr;
    sixel_dither_t* dither = nullptr;
    int registerCount = 0;  // the dither's
    std::array<unsigned char, 256 * 3> registers{};
    std::array<std::uint8_t, 256> registerOf{};  // of each DAC index
    // libsixel keeps the address of out, so that string must stay in place for as long as this
    // object lives.
    explicit Sixel(std::string& out) {
        if (SIXEL_FAILED(sixel_output_new(&output, &Sixel::append, &out, nullptr)))
            throw std::runtime_error("libsixel could not start");
        sixel_output_set_palette_type(output, SIXEL_PALETTETYPE_RGB);
        sixel_output_set_encode_policy(output, SIXEL_ENCODEPOLICY_FAST);
    }
    ~Sixel() {
        if (dither) sixel_dither_unref(dither);
        sixel_output_unref(output);
    }
    Sixel(const Sixel&) = delete;
    Sixel& operator=(const Sixel&) = delete;
    // libsixel's encoder costs time for every register across the width of
    // every band, so the frame gets one register per colour it shows.
    void chooseRegisters(const Frame& frame, const Palette& dac) {
        std::array<bool, 256> used{};
        used[0] = true;  // the padding rows
        for (std::uint8_t index : frame) used[index] = true;
        int count = 0;
        for (std::size_t i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            const unsigned char rgb[3] = {dacTo8(dac[i * 3]), dacTo8(dac[i * 3 + 1]),
                                          dacTo8(dac[i * 3 + 2])};
            // Indices with the same RGB share a register: if 3 and 7 are both black, both map to
            // the one found first. When the search runs to count, the colour is new and r is
            // already the number it gets. At most 256 colours keep r within a byte.
            int r = 0;
            while (r < count && std::memcmp(&registers[static_cast<std::size_t>(r) * 3], rgb, 3))
                ++r;
            if (r == count) std::memcpy(&registers[static_cast<std::size_t>(count++) * 3], rgb, 3);
            registerOf[i] = static_cast<std::uint8_t>(r);
        }
        if (count != registerCount) {
            // A dither is made for a fixed number of colours, so another count needs a new one.
            // The count goes to 0 first: if the creation fails, the next call tries again, as
            // colour 0 makes count at least 1.
            if (dither) sixel_dither_unref(dither);
            dither = nullptr;
            registerCount = 0;
            if (SIXEL_FAILED(sixel_dither_new(&dither, count, nullptr)))
                throw std::runtime_error("libsixel could not start");
            registerCount = count;
            sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
            sixel_dither_set_diffusion_type(dither, SIXEL_DIFFUSE_NONE);
        }
        // Needed on every frame, since the colours can change while their number stays the same.
        sixel_dither_set_palette(dither, registers.data());
    }
    static int append(char* data, int size, void* out) {
        static_cast<std::string*>(out)->append(data, static_cast<std::size_t>(size));
        return size;
    }
};

FrameEncoder::FrameEncoder(const GraphicsLayout& layout) : layout_(layout) {
    const int k = layout_.scale;
    if (layout_.kind == GraphicsKind::sixel) {
        // Sixel bands are 6 pixels high; the last one is filled up with colour 0.
        imageWidth_ = kFrameWidth * k;
        // Rounds up to whole bands: 200 lines become 204, while 600 stay 600.
        imageHeight_ = (kFrameHeight * k + 5) / 6 * 6;
        sixel_ = std::make_unique<Sixel>(out_);
        indices_.resize(static_cast<std::size_t>(imageWidth_) *
                        static_cast<std::size_t>(imageHeight_));
        return;
    }
    chafa_ = std::make_unique<Chafa>();
    Chafa& c = *chafa_;
    // chafa starts a worker per core; on many cores the workers spend more
    // time waking each other than encoding one 320x200 frame (measured).
    chafa_set_n_threads(kEncoderThreads);
    chafa_canvas_config_set_dither_mode(c.config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_preprocessing_enabled(c.config, FALSE);
    switch (layout_.kind) {
        case GraphicsKind::sixel:  // libsixel's, above
            break;
        case GraphicsKind::kitty:
            imageWidth_ = kFrameWidth * k;
            imageHeight_ = kFrameHeight * k;
            chafa_canvas_config_set_pixel_mode(c.config, CHAFA_PIXEL_MODE_KITTY);
            // Cells of 8x8 divide the image without remainder, 640x400 into 80x50, so chafa has no
            // reason to resample it.
            chafa_canvas_config_set_cell_geometry(c.config, 8, 8);
            chafa_canvas_config_set_geometry(c.config, imageWidth_ / 8, imageHeight_ / 8);
            c.info = chafa_term_info_new();
            // One image (id 1) replaced in place on every frame; no replies, cursor kept.
            // The cell counts chafa fills in are cut out in encode(): with them
            // the terminal would stretch the picture over cells of its own size.
            c.setSequence(CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1,
                          "\033_Ga=T,i=1,p=1,q=2,C=1,f=%1,s=%2,v=%3,c=%4,r=%5,m=1\033\\");
            // Each chunk announces more data with m=1; the closing command carries none and its
            // m=0 completes the image.
            c.setSequence(CHAFA_TERM_SEQ_BEGIN_KITTY_IMAGE_CHUNK, "\033_Gm=1;");
            c.setSequence(CHAFA_TERM_SEQ_END_KITTY_IMAGE_CHUNK, "\033\\");
            c.setSequence(CHAFA_TERM_SEQ_END_KITTY_IMAGE, "\033_Gm=0\033\\");
            break;
        case GraphicsKind::blocks:
            // chafa matches symbols against 8x8 pixels per cell; an image of
            // exactly that size keeps each cell to the frame pixels under it.
            imageWidth_ = layout_.cellsWide * 8;
            imageHeight_ = layout_.cellsHigh * 8;
            chafa_canvas_config_set_pixel_mode(c.config, CHAFA_PIXEL_MODE_SYMBOLS);
            // The 240-colour mode leaves out the lowest 16 colours, which a terminal's theme may
            // redefine.
            chafa_canvas_config_set_canvas_mode(
                c.config, layout_.colours == BlockColours::direct ? CHAFA_CANVAS_MODE_TRUECOLOR
                          : layout_.colours == BlockColours::indexed256
                              ? CHAFA_CANVAS_MODE_INDEXED_240
                              : CHAFA_CANVAS_MODE_INDEXED_16);
            chafa_canvas_config_set_geometry(c.config, layout_.cellsWide, layout_.cellsHigh);
            // Each cell in two colours that occur in it, not in blends of them.
            chafa_canvas_config_set_color_extractor(c.config, CHAFA_COLOR_EXTRACTOR_MEDIAN);
            c.symbols = chafa_symbol_map_new();
            chafa_symbol_map_add_by_tags(
                c.symbols,
                static_cast<ChafaSymbolTags>(
                    CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                    (layout_.halfBlocksOnly ? CHAFA_SYMBOL_TAG_HALF : CHAFA_SYMBOL_TAG_BLOCK)));
            chafa_canvas_config_set_symbol_map(c.config, c.symbols);
            chafa_canvas_config_set_optimizations(c.config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
            c.info = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
            break;
    }
    // The canvas takes its own copy of the config, so every setting has to be made before this.
    c.canvas = chafa_canvas_new(c.config);
    pixels_.resize(static_cast<std::size_t>(imageWidth_) * static_cast<std::size_t>(imageHeight_));
}

// Defined here because the unique_ptr members need the full Chafa and Sixel types to delete them.
FrameEncoder::~FrameEncoder() = default;

void FrameEncoder::fillPixels(const Frame& frame, const Palette& dac) {
    std::array<std::uint32_t, 256> colour{};
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint8_t rgba[4] = {dacTo8(dac[i * 3]), dacTo8(dac[i * 3 + 1]),
                                      dacTo8(dac[i * 3 + 2]), 255};
        // Copying bytes keeps the order R, G, B, A in memory whatever the machine's byte order.
        std::memcpy(&colour[i], rgba, 4);
    }
    const std::size_t width = static_cast<std::size_t>(imageWidth_);
    std::uint32_t* out = pixels_.data();
    if (layout_.kind == GraphicsKind::blocks) {
        const std::size_t height = static_cast<std::size_t>(imageHeight_);
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* source = &frame[(y * kFrameHeight / height) * kFrameWidth];
            // Takes the nearest source pixel without blending: at width 640, x = 639 reads column
            // 319, the last one.
            for (std::size_t x = 0; x < width; ++x)
                out[y * width + x] = colour[source[x * kFrameWidth / width]];
        }
        return;
    }
    const std::size_t k = static_cast<std::size_t>(layout_.scale);
    for (std::size_t y = 0; y < kFrameHeight; ++y) {
        const std::uint8_t* source = &frame[y * kFrameWidth];
        // The first of k equal lines is built pixel by pixel, the others are copied from it.
        std::uint32_t* line = out + y * k * width;
        for (std::size_t x = 0; x < kFrameWidth; ++x)
            std::fill_n(line + x * k, k, colour[source[x]]);
        for (std::size_t copy = 1; copy < k; ++copy)
            std::memcpy(line + copy * width, line, width * sizeof(std::uint32_t));
    }
    std::fill(out + kFrameHeight * k * width, out + pixels_.size(), colour[0]);
}

void FrameEncoder::fillIndices(const Frame& frame) {
    // Valid only after chooseRegisters has run for this same frame.
    const std::array<std::uint8_t, 256>& registerOf = sixel_->registerOf;
    const std::size_t width = static_cast<std::size_t>(imageWidth_);
    const std::size_t k = static_cast<std::size_t>(layout_.scale);
    std::uint8_t* out = indices_.data();
    for (std::size_t y = 0; y < kFrameHeight; ++y) {
        const std::uint8_t* source = &frame[y * kFrameWidth];
        std::uint8_t* line = out + y * k * width;
        for (std::size_t x = 0; x < kFrameWidth; ++x)
            std::fill_n(line + x * k, k, registerOf[source[x]]);
        for (std::size_t copy = 1; copy < k; ++copy) std::memcpy(line + copy * width, line, width);
    }
    // Fills the lines added to complete the last band, four of them at scale 1.
    std::fill(out + kFrameHeight * k * width, out + indices_.size(), registerOf[0]);
}

void FrameEncoder::appendSixel() {
    if (SIXEL_FAILED(sixel_encode(indices_.data(), imageWidth_, imageHeight_, 8, sixel_->dither,
                                  sixel_->output)))
        throw std::runtime_error("libsixel could not encode the frame");
}

void FrameEncoder::appendBlocks(const Palette& dac, const TextCells& text) {
    ChafaCanvas* canvas = chafa_->canvas;
    const int w = layout_.cellsWide;
    const int h = layout_.cellsHigh;
    const auto background = static_cast<gint>(packedRgb(dac, 0));
    auto firstCell = [](int pixel, int cells, int pixels) { return pixel * cells / pixels; };
    for (int row = 1; row <= kTextCellRows; ++row) {
        // Text cells are 8x8 frame pixels, scaled to canvas cells. With w = 80, text column 3
        // covers pixels 16 to 23 and so canvas columns 4 and 5. On a small canvas both ends can
        // round to the same cell; the max still gives the character one.
        const int y0 = firstCell((row - 1) * 8, h, kFrameHeight);
        const int y1 = std::max(y0 + 1, firstCell(row * 8, h, kFrameHeight));
        int runStart = -1;  // canvas column where the current run of written cells begins
        int runLength = 0;
        for (int column = 1; column <= kTextCellColumns; ++column) {
            const TextCell& cell = textCellAt(text, column, row);
            if (!cell.written) {
                // A gap ends the run, so the next written cell starts again at its own scaled
                // place.
                runStart = -1;
                continue;
            }
            const int x0 = firstCell((column - 1) * 8, w, kFrameWidth);
            const int x1 = std::max(x0 + 1, firstCell(column * 8, w, kFrameWidth));
            for (int y = y0; y < y1 && y < h; ++y) {
                for (int x = x0; x < x1 && x < w; ++x) {
                    chafa_canvas_set_char_at(canvas, x, y, ' ');
                    chafa_canvas_set_colors_at(canvas, x, y, background, background);
                }
            }
            if (runStart < 0) {
                // With w = 80, two letters in text columns 3 and 4 blank canvas columns 4 to 7 and
                // stand in 4 and 5, so words keep normal spacing.
                runStart = x0;
                runLength = 0;
            }
            // Characters of a run stand side by side, one terminal cell each.
            const int x = runStart + runLength++;
            if (x < w && y0 < h) {
                chafa_canvas_set_char_at(canvas, x, y0, cp437ToUnicode(cell.character));
                chafa_canvas_set_colors_at(
                    canvas, x, y0, static_cast<gint>(packedRgb(dac, cell.colour)), background);
            }
        }
    }
    GString* printed = chafa_canvas_print(canvas, chafa_->info);
    std::size_t start = 0;
    // chafa separates its lines by newlines, which would send the cursor to the screen's left
    // edge, so each line gets its own cursor position instead. The last line has no newline: its
    // length is the rest, and start then passes the end and stops the loop.
    for (int line = 0; start <= printed->len && line < h; ++line) {
        const char* from = printed->str + start;
        const char* newline =
            static_cast<const char*>(std::memchr(from, '\n', printed->len - start));
        std::size_t length =
            newline ? static_cast<std::size_t>(newline - from) : printed->len - start;
        out_ += cursorTo(layout_.row + line, layout_.column);
        out_.append(from, length);
        start += length + 1;
    }
    g_string_free(printed, TRUE);
    // Resets the colours so that later output does not take on those of the last cell.
    out_ += "\x1b[0m";
}

const std::string& FrameEncoder::encode(const Frame& frame, const Palette& dac,
                                        const TextCells& text) {
    out_.clear();
    if (layout_.kind == GraphicsKind::sixel) {
        out_ += cursorTo(layout_.row, layout_.column);
        // The order is fixed: fillIndices reads the register map made here, and appendSixel needs
        // both the indices and the dither.
        sixel_->chooseRegisters(frame, dac);
        fillIndices(frame);
        appendSixel();
        return out_;
    }
    fillPixels(frame, dac);
    // Drawing replaces the whole canvas, with the characters of the frame before, so appendBlocks
    // has to put the text in afterwards.
    chafa_canvas_draw_all_pixels(chafa_->canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(pixels_.data()), imageWidth_,
                                 imageHeight_, imageWidth_ * 4);
    if (layout_.kind == GraphicsKind::blocks) {
        appendBlocks(dac, text);
        return out_;
    }
    out_ += cursorTo(layout_.row, layout_.column);
    GString* printed = chafa_canvas_print(chafa_->canvas, chafa_->info);
    out_.append(printed->str, printed->len);
    g_string_free(printed, TRUE);
    if (layout_.kind == GraphicsKind::kitty) {
        // Cuts from ,c= up to ,m=1, so a header with ,v=200,c=40,r=25,m=1 keeps ,v=200,m=1. The
        // first match lies in the header, as base64 data holds no comma. Both marks come from the
        // begin sequence set in the constructor and must stay in that order there.
        std::size_t cells = out_.find(",c=");
        std::size_t more = out_.find(",m=1", cells);
        if (cells != std::string::npos && more != std::string::npos)
            out_.erase(cells, more - cells);
        mendKittyChunkEnds(out_);
    }
    return out_;
}

}  // namespace mv::real
