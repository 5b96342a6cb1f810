// The preview on a real terminal: which way of drawing is chosen, where the
// picture goes, and the bytes of each way decoded back to the pixels they show.
#include <png.h>
#include <sixel.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/real/RealFacets.h"
#include "platform/real/graphics/GraphicsEncode.h"
#include "preview/Preview.h"
#include "tests/support/ScreenEmulator.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

using real::BlockColours;
using real::FrameEncoder;
using real::GraphicsKind;
using real::GraphicsLayout;
using real::TerminalSize;

// ---- Choosing the way of drawing --------------------------------------------

struct AnswerCase {
    const char* name;
    bool environmentKitty;
    bool environmentSixel;
    std::string answer;
    GraphicsKind kind;
};

// GoogleTest finds this overload by its argument's type and prints the case by name instead of as
// raw bytes, so it has to stay in the namespace of AnswerCase.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewGraphicsChoice : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PreviewGraphicsChoice, FromEnvironmentAndAnswer) {
    const AnswerCase& c = GetParam();
    EXPECT_EQ(real::chooseGraphics(c.environmentKitty, c.environmentSixel, c.answer), c.kind);
}

// In a device attributes answer, ESC [ ? ... c, the first number is the terminal's class and a
// later 4 stands for sixel. So ?63;1;2;4;... gives sixel, while ?4;6 has its 4 in the class place
// and 40 is another number. An answer cut off before its c counts for nothing. Kitty needs OK in
// its reply, and that OK beats sixel even when the environment named sixel.
INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewGraphicsChoice,
    ::testing::Values(
        AnswerCase{"Vt340SpeaksSixel", false, false, "\x1b[?63;1;2;4;6;9;15;22c",
                   GraphicsKind::sixel},
        AnswerCase{"SixelAfterPixelSize", false, false, "\x1b[4;600;800t\x1b[?62;4c",
                   GraphicsKind::sixel},
        AnswerCase{"ClassNumberIsNoSixel", false, false, "\x1b[?4;6c", GraphicsKind::blocks},
        AnswerCase{"FortyIsNoFour", false, false, "\x1b[?64;1;2;6;9;15;18;21;22;40c",
                   GraphicsKind::blocks},
        AnswerCase{"PlainVt100", false, false, "\x1b[?1;2c", GraphicsKind::blocks},
        AnswerCase{"KittyAnswersItsQuery", false, false, "\x1b_Gi=31;OK\x1b\\\x1b[?62;c",
                   GraphicsKind::kitty},
        AnswerCase{"KittyRefusalIsNoKitty", false, false, "\x1b_Gi=31;EINVAL:bad\x1b\\\x1b[?62;4c",
                   GraphicsKind::sixel},
        AnswerCase{"SilentTerminal", false, false, "", GraphicsKind::blocks},
        AnswerCase{"GarbledAnswer", false, false, "\x1b[?62;4", GraphicsKind::blocks},
        AnswerCase{"EnvironmentKitty", true, false, "\x1b[?1;2c", GraphicsKind::kitty},
        AnswerCase{"EnvironmentSixel", false, true, "", GraphicsKind::sixel},
        AnswerCase{"KittyBeforeSixel", false, true, "\x1b_Gi=31;OK\x1b\\\x1b[?62;4c",
                   GraphicsKind::kitty}),
    NamedByPrint{});

// The answer ESC [ 4 ; height ; width t puts the height first, so 4;600;960 means 960 wide and 600
// high. It has to be found between the replies to other queries.
TEST(PreviewGraphics, PixelSizeAnswer) {
    TerminalSize s;
    EXPECT_TRUE(real::parsePixelSize("\x1b_Gi=31;OK\x1b\\\x1b[4;600;960t\x1b[?62c", s));
    EXPECT_EQ(s.pixelWidth, 960);
    EXPECT_EQ(s.pixelHeight, 600);
    // Nothing at all, a missing number, a zero height, a letter inside a number and the answer to
    // another query: each is refused and leaves the width at 0, the value the layout cases use for
    // an unknown size.
    for (const char* bad : {"", "\x1b[4;600t", "\x1b[4;0;960t", "\x1b[4;6x0;960t", "\x1b[?62;4c"}) {
        TerminalSize t;
        EXPECT_FALSE(real::parsePixelSize(bad, t)) << bad;
        EXPECT_EQ(t.pixelWidth, 0);
    }
}

struct EnvironmentCase {
    std::vector<std::string> variables;
    bool kitty, sixel;
    BlockColours colours;
    bool halfBlocksOnly;
};

TEST(PreviewGraphics, EnvironmentSays) {
    const std::vector<EnvironmentCase> cases{
        {{"TERM=xterm-kitty"}, true, false, BlockColours::direct, false},
        {{"TERM=foot"}, false, true, BlockColours::direct, false},
        {{"TERM=xterm-256color"}, false, false, BlockColours::direct, false},
        {{"TERM=linux"}, false, false, BlockColours::indexed16, true},
        {{"TERM=screen-256color"}, false, false, BlockColours::indexed256, false},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.variables.front());
        std::vector<char*> env;
        // environmentGraphics takes a null-terminated array of mutable strings, laid out like a
        // process environment. The strings are copied in full before any data() is taken, since
        // the pointers hold only while the vector and its strings stay unchanged, through the call
        // below.
        std::vector<std::string> copies = c.variables;
        for (std::string& v : copies) env.push_back(v.data());
        env.push_back(nullptr);
        real::EnvironmentGraphics g = real::environmentGraphics(env.data());
        EXPECT_EQ(g.kitty, c.kitty);
        EXPECT_EQ(g.sixel, c.sixel);
        // The colour kind is compared only where neither kitty nor sixel is expected; in the first
        // two rows of the table it is a filler.
        if (!c.kitty && !c.sixel) {
            EXPECT_EQ(g.colours, c.colours);
        }
        EXPECT_EQ(g.halfBlocksOnly, c.halfBlocksOnly);
    }
}

// ---- Where the picture goes and how large --------------------------------

struct LayoutCase {
    const char* name;
    GraphicsKind kind;
    TerminalSize size;
    // column and row count from 1, as in the cursor placement sequence. The cell counts are
    // compared for blocks alone, so the pixel kinds leave them 0.
    int scale, column, row, cellsWide, cellsHigh;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PreviewLayout, WholeEnlargementThatFits) {
    const LayoutCase& c = GetParam();
    GraphicsLayout l = real::planLayout(c.kind, c.size);
    EXPECT_EQ(l.scale, c.scale);
    EXPECT_EQ(l.column, c.column);
    EXPECT_EQ(l.row, c.row);
    if (c.kind == GraphicsKind::blocks) {
        EXPECT_EQ(l.cellsWide, c.cellsWide);
        EXPECT_EQ(l.cellsHigh, c.cellsHigh);
    } else if (l.scale > 1) {
        // The enlarged frame must fit across and leave the height of one text row free: 600 pixels
        // in 30 rows leave 580. Scale 1 is not held to this, being the smallest there is even when
        // the terminal is smaller or its pixel size is unknown.
        EXPECT_LE(kFrameWidth * l.scale, c.size.pixelWidth);
        EXPECT_LE(kFrameHeight * l.scale, c.size.pixelHeight - c.size.pixelHeight / c.size.rows);
    }
}

// OneRowShortOfThree, traced: cells are 10 x 20, so 580 of the 600 pixel rows are usable and 580 /
// 200 allows scale 2. That picture takes 64 x 20 cells; (96 - 64) / 2 + 1 is column 17 and (29 -
// 20) / 2 + 1 is row 5. One more text row, 620 pixels, reaches scale 3. Blocks spare no row: 160 x
// 50 cells in 200 x 60 start at column 21, row 6. A terminal too low for the doubled page gets 80
// x 25 even if it is wide enough.
INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewLayout,
    ::testing::Values(
        // 10x20 cells: 1060 usable rows of pixels under the spare text row.
        LayoutCase{"FullHdSixel", GraphicsKind::sixel, {192, 54, 1920, 1080}, 5, 17, 2, 0, 0},
        LayoutCase{"FullHdKitty", GraphicsKind::kitty, {192, 54, 1920, 1080}, 5, 17, 2, 0, 0},
        LayoutCase{"ExactFitLeavesARow", GraphicsKind::sixel, {96, 31, 960, 620}, 3, 1, 1, 0, 0},
        LayoutCase{"OneRowShortOfThree", GraphicsKind::sixel, {96, 30, 960, 600}, 2, 17, 5, 0, 0},
        LayoutCase{"SmallTerminal", GraphicsKind::kitty, {80, 25, 800, 500}, 2, 9, 3, 0, 0},
        LayoutCase{"TinyStillScaleOne", GraphicsKind::sixel, {40, 12, 200, 120}, 1, 1, 1, 0, 0},
        LayoutCase{"UnknownPixels", GraphicsKind::kitty, {120, 40, 0, 0}, 1, 1, 1, 0, 0},
        LayoutCase{"Blocks80x25", GraphicsKind::blocks, {80, 25, 0, 0}, 1, 1, 1, 80, 25},
        LayoutCase{"BlocksDoubled", GraphicsKind::blocks, {200, 60, 0, 0}, 1, 21, 6, 160, 50},
        LayoutCase{"BlocksWideButLow", GraphicsKind::blocks, {200, 30, 0, 0}, 1, 61, 3, 80, 25},
        LayoutCase{
            "BlocksSmallerThanThePage", GraphicsKind::blocks, {70, 20, 0, 0}, 1, 1, 1, 70, 20}),
    NamedByPrint{});

// The encoder of the layout, which must start.
std::unique_ptr<FrameEncoder> startEncoder(const GraphicsLayout& layout) {
    // A fatal assertion cannot stand in a function that returns a value, so a failed start is
    // reported here and the encoder may come back null. Callers assert on it before use; the
    // returned pointer owns the encoder.
    real::StartedEncoder started = real::makeEncoder(layout);
    EXPECT_TRUE(started.error.empty()) << started.error;
    return std::move(started.encoder);
}

// One frame's bytes; a failure to encode fails the test.
std::string encoded(FrameEncoder& encoder, const Frame& frame, const Palette& dac,
                    const TextCells& text) {
    std::string bytes;
    ResultText error = encoder.encode(frame, dac, text, bytes);
    EXPECT_TRUE(error.empty()) << error;
    return bytes;
}

// ---- The frame that is encoded -------------------------------------------

// The preview's own frame and palettes, taken from a run on the simulated PC.
struct PreviewShot {
    // Colour indexes, one byte per pixel, row by row; the colours come from one of the palettes
    // below, so one frame serves both views.
    Frame frame{};
    Palette calculator{};  // view T, 4 levels
    Palette original{};    // view O
    TextCells text{};
    // Runs the preview with the single key O and no Esc, so it ends by running out of keys. The
    // first palette shown is then view T's and the last view O's. Everything is copied into the
    // members because the simulated PC goes away with the constructor.
    PreviewShot() {
        SimApp s;
        Picture& p = s.app.picture;
        p.buffer->fill(255);
        // A slanted ramp from gray 2 at the top left to 127 + 2 * 63 + 2 = 255 at the bottom
        // right; the sum before the remainder reaches 253 at most, so the ramp never wraps.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
                (*p.buffer)[static_cast<std::size_t>(y * 240 + x)] =
                    static_cast<std::uint8_t>((x + 2 * y) % 254 + 2);
        p.width = 128;
        p.height = 64;
        p.isEmpty = false;
        s.keys().type("O");
        EXPECT_TRUE(runsOutOfKeys([&] { showPreview(s.app); }));
        frame = s.pc.video.shownFrames.back();
        calculator = s.pc.video.shownDacs.front();
        original = s.pc.video.shownDacs.back();
        text = s.pc.video.textCells();
    }
};

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A palette is a flat run of red, green, blue triples of DAC steps, so index 5 starts at 15;
// dacTo8 widens each step to 8 bits.
Rgb dacColour(const Palette& dac, std::uint8_t index) {
    return {dacTo8(dac[index * 3u]), dacTo8(dac[index * 3u + 1]), dacTo8(dac[index * 3u + 2])};
}

// A decoded image: what a terminal would put on its screen.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    std::string error;
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// A DAC colour as a sixel colour register holds it: percent, to the nearest.
// Each of the 64 DAC steps has a percentage of its own, so a register that
// matches exactly shows exactly that step.
Rgb dacPercent(const Palette& dac, std::uint8_t index) {
    Rgb c = dacColour(dac, index);
    // Doubling both sides rounds to the nearest without fractions: 8-bit 4 is 1.57%, and (800 +
    // 255) / 510 gives 2. 255 gives 51255 / 510 = 100, so no register goes over the limit.
    auto percent = [](int v) { return (v * 200 + 255) / 510; };
    return {percent(c.r), percent(c.g), percent(c.b)};
}

// Reads the sixel image after the cursor placement: raster size, colour
// registers (percent RGB, kept as percent), bands of six rows, repeats,
// carriage returns.
Image decodeSixel(const std::string& bytes, std::size_t from) {
    // A small state machine: i is the read position, colour the selected register, x the column
    // and band the strip of six rows being painted. Errors leave through img.error, set by the
    // comma expression in each return, together with what was decoded so far.
    Image img;
    std::size_t i = bytes.find("\x1bP", from);
    if (i == std::string::npos) return img.error = "no DCS", img;
    i = bytes.find('q', i);
    if (i == std::string::npos) return img.error = "no q", img;
    ++i;
    // Reads the decimal number at i and stops on the first byte that is no digit; the ++i between
    // calls steps over the separator. With no digit there it gives 0 and does not move.
    auto number = [&]() {
        int v = 0;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
            v = v * 10 + (bytes[i++] - '0');
        return v;
    };
    std::map<int, Rgb> registers;
    int colour = 0, x = 0, band = 0;
    while (i < bytes.size()) {
        char c = bytes[i];
        if (c == '\x1b') break;
        // Raster attributes: the two numbers of the pixel aspect are read and dropped, then come
        // width and height.
        if (c == '"') {
            ++i;
            number();
            ++i;
            number();
            ++i;
            img.width = number();
            ++i;
            img.height = number();
            // -1 matches no real colour, so a pixel the data never paints shows up as wrong. The
            // size has to come before the data; until then width and height are 0 and nothing is
            // stored.
            img.pixels.assign(static_cast<std::size_t>(img.width * img.height), Rgb{-1, -1, -1});
        } else if (c == '#') {
            // A number alone selects a register; #5;2;100;0;0 also defines register 5 as pure red,
            // where the 2 means RGB.
            ++i;
            colour = number();
            if (i < bytes.size() && bytes[i] == ';') {
                ++i;
                int kind = number();
                ++i;
                int r = number();
                ++i;
                int g = number();
                ++i;
                int b = number();
                if (kind != 2) return img.error = "not RGB", img;
                if (r > 100 || g > 100 || b > 100) return img.error = "over 100%", img;
                registers[colour] = {r, g, b};
            }
        } else if (c == '$') {
            x = 0;
            ++i;
        } else if (c == '-') {
            x = 0;
            ++band;
            ++i;
        } else if (c == '!' || (c >= '?' && c <= '~')) {
            int count = 1;
            if (c == '!') {
                ++i;
                count = number();
                c = bytes[i];
            }
            // Six bits, the lowest being the top row: '?' is 0 and paints nothing, '@' is 1 and
            // paints just the top pixel, '~' is 63 and fills the column. A clear bit leaves what
            // an earlier colour put there.
            int bits = c - '?';
            for (int n = 0; n < count; ++n, ++x) {
                for (int k = 0; k < 6; ++k) {
                    int y = band * 6 + k;
                    // Bands come in sixes but the frame need not: 200 rows take 34 bands, or 204
                    // rows, so dots past the stated size are dropped.
                    if ((bits >> k & 1) && x < img.width && y < img.height)
                        img.pixels[static_cast<std::size_t>(y * img.width + x)] = registers[colour];
                }
            }
            ++i;
        } else {
            return img.error = std::string("unexpected byte ") + c, img;
        }
    }
    return img;
}

// Every pixel of the enlarged frame is its DAC colour as `colourOf` gives it.
void expectEnlargedFrame(const Image& img, const Frame& frame, const Palette& dac, int scale,
                         Rgb (*colourOf)(const Palette&, std::uint8_t)) {
    ASSERT_TRUE(img.error.empty()) << img.error;
    int wrong = 0;
    std::string first;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            // Each frame pixel fills a scale x scale square: at scale 3, image pixel (7, 4) comes
            // from frame pixel (2, 1). Rows below the enlarged frame would have to be colour 0.
            std::uint8_t index =
                y < kFrameHeight * scale
                    ? frame[static_cast<std::size_t>((y / scale) * kFrameWidth + x / scale)]
                    : 0;
            Rgb want = colourOf(dac, index);
            Rgb got = img.at(x, y);
            if (got.r != want.r || got.g != want.g || got.b != want.b) {
                if (wrong++ == 0)
                    first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                            std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                            std::to_string(got.b) + ", colour " + std::to_string(index) + " is " +
                            std::to_string(want.r) + "," + std::to_string(want.g) + "," +
                            std::to_string(want.b);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << first;
}

class PreviewSixel : public ::testing::TestWithParam<int> {};

TEST_P(PreviewSixel, DecodesToTheEnlargedFrameThroughTheDac) {
    const int scale = GetParam();
    PreviewShot shot;
    GraphicsLayout layout;
    layout.kind = GraphicsKind::sixel;
    layout.scale = scale;
    layout.column = 7;
    layout.row = 2;
    std::unique_ptr<FrameEncoder> encoder = startEncoder(layout);
    ASSERT_TRUE(encoder);
    // A palette whose index v has red step v, so that all 64 steps go through the same rounding as
    // the registers do.
    Palette ramp{};
    for (int v = 0; v < 64; ++v)
        ramp[static_cast<std::size_t>(v) * 3] = static_cast<std::uint8_t>(v);
    std::set<int> percents;
    for (int v = 0; v < 64; ++v) percents.insert(dacPercent(ramp, static_cast<std::uint8_t>(v)).r);
    ASSERT_EQ(percents.size(), 64u) << "exact registers tell every DAC step apart";
    // View O's 64 grays are the ones judged by eye: each must be its own DAC step.
    for (const Palette* dac : {&shot.calculator, &shot.original}) {
        SCOPED_TRACE(dac == &shot.calculator ? "view T" : "view O");
        const std::string bytes = encoded(*encoder, shot.frame, *dac, shot.text);
        // The cursor sequence has the row first, then the column, so row 2, column 7 reads 2;7.
        // rfind with position 0 tests for a prefix.
        ASSERT_EQ(bytes.rfind("\x1b[2;7H", 0), 0u) << "placed at its cell";
        Image img = decodeSixel(bytes, 0);
        EXPECT_EQ(img.width, kFrameWidth * scale);
        EXPECT_EQ(img.height, kFrameHeight * scale) << "no padding rows painted below";
        expectEnlargedFrame(img, shot.frame, *dac, scale, dacPercent);
        // The wedge stays a wedge: lighter from each even colour to the next.
        for (int y = 11; y <= 137; ++y)
            EXPECT_GE(img.at(310 * scale, y * scale).r, img.at(310 * scale, (y - 1) * scale).r)
                << y;
    }
}

// mlterm keeps a sixel in whole cells and paints the rest of its last cell row
// with the background in force: that must be the black around the picture (it was
// the terminal's own white, a bar under every frame), and the rendition plain after.
TEST(PreviewSixel, TheBackgroundInForceUnderThePictureIsBlack) {
    PreviewShot shot;
    struct Case {
        BlockColours colours;
        const char* black;
    };
    for (const Case& c : {Case{BlockColours::direct, "\x1b[48;2;0;0;0m"},
                          Case{BlockColours::indexed256, "\x1b[48;5;16m"},
                          Case{BlockColours::indexed16, "\x1b[40m"}}) {
        SCOPED_TRACE(c.black + 2);
        GraphicsLayout layout;
        layout.kind = GraphicsKind::sixel;
        layout.colours = c.colours;
        layout.scale = 3;
        std::unique_ptr<FrameEncoder> encoder = startEncoder(layout);
        ASSERT_TRUE(encoder);
        const std::string bytes = encoded(*encoder, shot.frame, shot.calculator, shot.text);
        const std::size_t dcs = bytes.find("\x1bP");
        ASSERT_NE(dcs, std::string::npos);
        // Searching backwards from the picture finds the last control sequence before it;
        // comparing everything from there up to the picture also shows that nothing stands between
        // the two.
        const std::size_t black = bytes.rfind("\x1b[", dcs - 1);
        EXPECT_EQ(bytes.substr(black, dcs - black), c.black) << "set just before the picture";
        const std::size_t st = bytes.find("\x1b\\", dcs);
        EXPECT_EQ(bytes.substr(st + 2), "\x1b[0m");
    }
}

// libsixel's decoder, not ours, reads the same bytes: a terminal's reading of them.
TEST(PreviewSixel, AnotherDecoderSeesTheEnlargedFrame) {
    PreviewShot shot;
    for (int scale : {1, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        GraphicsLayout layout;
        layout.kind = GraphicsKind::sixel;
        layout.scale = scale;
        std::unique_ptr<FrameEncoder> encoder = startEncoder(layout);
        ASSERT_TRUE(encoder);
        std::string bytes = encoded(*encoder, shot.frame, shot.original, shot.text);
        const std::size_t start = bytes.find("\x1bP");
        ASSERT_NE(start, std::string::npos);
        bytes.erase(0, start);
        unsigned char* pixels = nullptr;
        unsigned char* palette = nullptr;
        int width = 0, height = 0, colours = 0;
        // Gives one register number per pixel and a palette of three bytes per register. The null
        // allocator makes libsixel use its default, malloc, which is why the guards below release
        // both blocks with free.
        ASSERT_EQ(sixel_decode_raw(reinterpret_cast<unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), &pixels, &width, &height,
                                   &palette, &colours, nullptr),
                  SIXEL_OK);
        // Taken into ownership before the assertions that follow, since each of them leaves the
        // test at once when it fails.
        std::unique_ptr<unsigned char, void (*)(void*)> ownPixels(pixels, std::free);
        std::unique_ptr<unsigned char, void (*)(void*)> ownPalette(palette, std::free);
        ASSERT_EQ(width, kFrameWidth * scale);
        ASSERT_EQ(height, kFrameHeight * scale);
        int wrong = 0;
        for (int y = 0; y < height && wrong < 5; ++y) {
            for (int x = 0; x < width && wrong < 5; ++x) {
                const std::uint8_t index =
                    shot.frame[static_cast<std::size_t>((y / scale) * kFrameWidth + x / scale)];
                const Rgb want = dacColour(shot.original, index);
                const int got = pixels[static_cast<std::size_t>(y) * width + x];
                ASSERT_LT(got, colours);
                const unsigned char* rgb = palette + 3 * got;
                // A register holds whole percents: within one of the 8-bit value, never
                // near the next DAC step (four away).
                if (std::abs(rgb[0] - want.r) > 1 || std::abs(rgb[1] - want.g) > 1 ||
                    std::abs(rgb[2] - want.b) > 1) {
                    ++wrong;
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(rgb[0]) << ","
                                  << int(rgb[1]) << "," << int(rgb[2]) << ", colour " << int(index)
                                  << " is " << want.r << "," << want.g << "," << want.b;
                }
            }
        }
    }
}

// 4 and 5 put frame rows across band boundaries.
std::string scaleName(const ::testing::TestParamInfo<int>& info) {
    // Goes into the test's name, where GoogleTest takes letters, digits and underscores, so Scale4
    // and not a free text.
    return "Scale" + std::to_string(info.param);
}

// Scales 1, 2 and 3 divide six, so a frame row stays inside one band. At scale 4 frame row 1
// covers image rows 4 to 7 and crosses from band 0 into band 1; at scale 5 it covers 5 to 9.
INSTANTIATE_TEST_SUITE_P(Preview, PreviewSixel, ::testing::Values(1, 2, 3, 4, 5), scaleName);

// The control keys of one kitty graphics command.
std::map<std::string, std::string> kittyKeys(const std::string& control) {
    // Cuts a=T,f=100,m=1 at the commas and each piece at its first equals sign; the last piece has
    // no comma after it and runs to the end. A key given twice keeps its later value.
    std::map<std::string, std::string> keys;
    for (std::size_t at = 0; at < control.size();) {
        std::size_t comma = control.find(',', at);
        std::string pair =
            control.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        keys[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
        at = comma == std::string::npos ? control.size() : comma + 1;
    }
    return keys;
}

class PreviewKitty : public ::testing::TestWithParam<int> {};

TEST_P(PreviewKitty, PalettePngEnlargedByWholePixels) {
    const int scale = GetParam();
    PreviewShot shot;
    GraphicsLayout layout;
    layout.kind = GraphicsKind::kitty;
    layout.scale = scale;
    layout.column = 3;
    layout.row = 4;
    std::unique_ptr<FrameEncoder> encoder = startEncoder(layout);
    ASSERT_TRUE(encoder);
    for (const Palette* dac : {&shot.calculator, &shot.original}) {
        SCOPED_TRACE(dac == &shot.calculator ? "view T" : "view O");
        const std::string bytes = encoded(*encoder, shot.frame, *dac, shot.text);
        ASSERT_EQ(bytes.rfind("\x1b[4;3H", 0), 0u);
        // Every command: its control keys, then its payload.
        std::vector<std::map<std::string, std::string>> commands;
        std::string payload;
        // A command runs from ESC _ G to its ESC backslash. A large image goes out in several of
        // them, and their payloads joined in order are one base64 text. at moves past each
        // terminator, so the search ends when no further command is found.
        for (std::size_t at = 0; (at = bytes.find("\x1b_G", at)) != std::string::npos;) {
            std::size_t stop = bytes.find("\x1b\\", at);
            ASSERT_NE(stop, std::string::npos);
            std::size_t data = bytes.find(';', at);
            ASSERT_LT(data, stop) << "every command carries data";
            commands.push_back(kittyKeys(bytes.substr(at + 3, data - at - 3)));
            std::string chunk = bytes.substr(data + 1, stop - data - 1);
            EXPECT_LE(chunk.size(), 4096u);
            EXPECT_EQ(chunk.size() % 4, 0u) << "each chunk is whole base64";
            payload += chunk;
            at = stop + 2;
        }
        ASSERT_FALSE(commands.empty());
        // Looking up an absent key with [] adds it with an empty value, which then fails the
        // comparison; absence itself is tested with count.
        std::map<std::string, std::string>& keys = commands.front();
        EXPECT_EQ(keys["a"], "T");
        EXPECT_EQ(keys["f"], "100") << "a PNG";
        EXPECT_EQ(keys["s"], std::to_string(kFrameWidth * scale));
        EXPECT_EQ(keys["v"], std::to_string(kFrameHeight * scale));
        EXPECT_EQ(keys["q"], "2") << "the terminal sends no replies that would read as keys";
        EXPECT_EQ(keys["i"], "1") << "one image, replaced by each frame";
        EXPECT_EQ(keys.count("c") + keys.count("r"), 0u)
            << "no cell size: the terminal would smooth what it stretches";
        // m=1 announces more chunks and m=0 ends the image, so a single command must already carry
        // 0.
        for (std::size_t i = 0; i < commands.size(); ++i)
            EXPECT_EQ(commands[i]["m"], i + 1 < commands.size() ? "1" : "0") << "command " << i;
        std::vector<std::uint8_t> packed = base64Decode(payload);
        const std::size_t width = kFrameWidth * static_cast<std::size_t>(scale);
        const std::size_t height = kFrameHeight * static_cast<std::size_t>(scale);
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&png, packed.data(), packed.size()));
        EXPECT_EQ(png.format & PNG_FORMAT_FLAG_COLORMAP, PNG_FORMAT_FLAG_COLORMAP)
            << "8-bit palette";
        ASSERT_EQ(png.width, width);
        ASSERT_EQ(png.height, height) << "exactly the enlarged frame";
        // Set only after the palette check above, since it replaces the format read from the file.
        // libpng then expands the palette, and the size macro and the reading below both go by
        // RGB, three bytes a pixel.
        png.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
        ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr));
        const std::size_t size = rgb.size();
        Image img;
        img.width = static_cast<int>(width);
        img.height = static_cast<int>(height);
        for (std::size_t p = 0; p < size; p += 3)
            img.pixels.push_back({rgb[p], rgb[p + 1], rgb[p + 2]});
        expectEnlargedFrame(img, shot.frame, *dac, scale, dacColour);
    }
}

INSTANTIATE_TEST_SUITE_P(Preview, PreviewKitty, ::testing::Values(1, 2, 3), scaleName);

// ---- Blocks, read through a terminal emulator ----------------------------

// One cell's colour from the emulator, for comparing with the palette's.
Rgb colourOf(ScreenEmulator& term, int column, int row, bool foreground) {
    std::uint32_t c = foreground ? term.foreground(column, row) : term.background(column, row);
    return {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
            static_cast<int>(c & 0xFF)};
}

bool same(Rgb a, Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(PreviewBlocks, TextReadableAndPictureInItsColours) {
    PreviewShot shot;
    GraphicsLayout layout = real::planLayout(GraphicsKind::blocks, {80, 25, 0, 0});
    std::unique_ptr<FrameEncoder> encoder = startEncoder(layout);
    ASSERT_TRUE(encoder);
    ScreenEmulator term(80, 25);
    term.feed(encoded(*encoder, shot.frame, shot.original, shot.text));
    const Rgb red = dacColour(shot.original, kTextColour);
    const Rgb white = dacColour(shot.original, kHighlightColour);
    const Rgb black = dacColour(shot.original, 0);
    // Text cell column c begins at terminal column 2c - 1; a text runs on in single cells.
    struct Line {
        int row;
        int column;
        std::string text;
    };
    for (const Line& l :
         {Line{18, 3, "+/- adjust contrast"}, Line{19, 3, "<O> display Original picture"},
          Line{20, 3, "<T> display picture as it will"}, Line{21, 11, "appear on your TI-92"},
          Line{22, 3, "<ESC> Back to menu"}, Line{24, 3, "1,2,3"}}) {
        SCOPED_TRACE(l.text);
        EXPECT_EQ(term.textAt(l.column, l.row, static_cast<int>(l.text.size())), l.text);
        for (int i = 0; i < static_cast<int>(l.text.size()); ++i) {
            bool highlighted = (l.row == 19 && i == 1) || (l.row == 24 && i == 0);
            EXPECT_TRUE(same(colourOf(term, l.column + i, l.row, true), highlighted ? white : red))
                << "column " << l.column + i;
            EXPECT_TRUE(same(colourOf(term, l.column + i, l.row, false), black));
        }
    }
    // The fill right of the 128-pixel picture is white in view O; beyond x 240 black.
    for (int column : {34, 40, 59})
        EXPECT_TRUE(same(colourOf(term, column, 10, false), white)) << column;
    // At four frame pixels a column, column 62 begins at pixel 244, past the 240 of the
    // calculator's screen, while column 59 above still ended at 235.
    for (int column : {62, 70})
        EXPECT_TRUE(same(colourOf(term, column, 10, false), black)) << column;
    // The picture's gradient: the top-left is darker than its right end.
    Rgb left = colourOf(term, 2, 2, false), right = colourOf(term, 30, 2, false);
    EXPECT_LT(left.r, right.r);

    // View T, sent as the cells that differ from view O: cells over one level
    // show its gray exactly; mixed cells show nothing outside the grays they cover.
    ScreenEmulator& t = term;
    t.feed(encoded(*encoder, shot.frame, shot.calculator, shot.text));
    int uniform = 0;
    for (int row = 1; row <= 16; ++row) {
        for (int column = 1; column <= 60; ++column) {
            // The darkest and lightest gray among the cell's 32 frame pixels; cell 3,2 takes x 8
            // to 11 and y 8 to 15. low and high end up equal when the cell has a single gray.
            int low = 255, high = 0;
            for (int y = (row - 1) * 8; y < row * 8; ++y) {
                for (int x = (column - 1) * 4; x < column * 4; ++x) {
                    int gray = dacColour(shot.calculator,
                                         shot.frame[static_cast<std::size_t>(y * 320 + x)])
                                   .r;
                    low = std::min(low, gray);
                    high = std::max(high, gray);
                }
            }
            SCOPED_TRACE("cell " + std::to_string(column) + "," + std::to_string(row));
            std::uint32_t ch = t.charAt(column, row);
            std::vector<Rgb> visible;
            // A full block hides the background and a blank hides the foreground, so a colour that
            // cannot be seen is not judged.
            if (ch != 0x2588) visible.push_back(colourOf(t, column, row, false));
            if (ch != ' ' && ch != 0) visible.push_back(colourOf(t, column, row, true));
            for (Rgb c : visible) {
                EXPECT_TRUE(c.r == c.g && c.g == c.b) << "a gray";
                if (low == high) {
                    EXPECT_EQ(c.r, low);
                } else {
                    EXPECT_GE(c.r, low - 2);
                    EXPECT_LE(c.r, high + 2);
                }
            }
            uniform += low == high;
        }
    }
    // Out of 60 x 16 = 960 cells. Without enough even ones the exact comparison above would hardly
    // run.
    EXPECT_GT(uniform, 400) << "the test picture has wide bands of one level";
}

TEST(PreviewBlocks, LargerTerminalKeepsCellsOnTheGrid) {
    PreviewShot shot;
    GraphicsLayout layout = real::planLayout(GraphicsKind::blocks, {170, 52, 0, 0});
    std::unique_ptr<FrameEncoder> encoder = startEncoder(layout);
    ASSERT_TRUE(encoder);
    ScreenEmulator term(170, 52);
    term.feed(encoded(*encoder, shot.frame, shot.original, shot.text));
    // 160x50 cells from column 6, row 2: text cell (2, 18) lands at column 6 + 4, row 2 + 34.
    EXPECT_EQ(term.textAt(10, 36, 19), "+/- adjust contrast");
    EXPECT_EQ(term.textAt(1, 36, 9), "         ") << "nothing left of the picture's place";
}

}  // namespace
}  // namespace mv::test
