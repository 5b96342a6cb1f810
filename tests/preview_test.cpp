// The preview on the simulated PC: thresholds moved by keys, the frame it
// draws, the palettes it loads and the screen it gives back.
#include "preview/Preview.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Font8x8.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

using namespace std::string_literals;

// A started program holding a picture: gray (x * 7 + y * 3) % 254 + 2 inside
// width x height (never the text colour 1), the fill 255 elsewhere.
struct PreviewDesk {
    SimApp s;
    // This refers into s, so s must be declared before it; a copied desk would still point at the
    // video of the desk it came from.
    sim::SimVideo& video = s.pc.video;
    // Pixel (99, 49) gets (693 + 147) % 254 + 2 = 80. Rows lie kPictureColumns apart in the buffer
    // whatever the picture's width. Width and height are stored in eight bits, so neither argument
    // may pass 255.
    PreviewDesk(int levelCount = 4, int width = 100, int height = 50) {
        Picture& p = s.app.picture;
        p.buffer->fill(255);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                (*p.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)] =
                    static_cast<std::uint8_t>((x * 7 + y * 3) % 254 + 2);
        p.width = static_cast<std::uint8_t>(width);
        p.height = static_cast<std::uint8_t>(height);
        p.isEmpty = false;
        selectDefaultLevels(p, s.app.levels, levelCount);
    }
    // Runs the preview on the keys; without Esc it stops at the first key not scripted.
    void run(const std::string& keys) {
        // A desk can be run again: the app keeps its thresholds and dither mode, and the video's
        // records keep growing, so the latest state is then at back().
        s.keys().type(keys);
        // showPreview ends either by returning after Esc or by the exception thrown when a key is
        // read past the script; the second counts as waiting.
        bool waiting = runsOutOfKeys([this] { showPreview(s.app); });
        EXPECT_EQ(waiting, keys.find('\x1b') == std::string::npos) << "Esc alone leaves";
    }
    // Entries from count on do not belong to the current number of levels and are left out.
    std::vector<int> thresholds() const {
        const LevelTable& t = s.app.levels.activeLevels;
        return std::vector<int>(t.thresholds.begin(), t.thresholds.begin() + t.count);
    }
};

// ---- Thresholds moved by keys ---------------------------------------------

struct MoveCase {
    const char* name;
    int levelCount;
    std::string keys;
    // The whole list after the keys; the last entry stays 255 in each case below, because no digit
    // selects it.
    std::vector<int> thresholds;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of MoveCase.
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewThresholdKeys : public ::testing::TestWithParam<MoveCase> {};

TEST_P(PreviewThresholdKeys, MoveAsTheKeysSay) {
    const MoveCase& c = GetParam();
    PreviewDesk d(c.levelCount);
    // Esc makes the preview return and set mode 3 again before the checks. The keys are a
    // std::string because one case contains NUL bytes.
    d.run(c.keys + "\x1b");
    EXPECT_EQ(d.thresholds(), c.thresholds);
    GrayLevelMap rebuilt{};
    buildGrayLevelMap(rebuilt, d.s.app.levels.activeLevels);
    EXPECT_EQ(d.s.app.levels.grayLevelMap, rebuilt) << "the map follows every move";
    EXPECT_EQ(d.video.mode, 3);
}

// Four levels start at {63, 127, 191, 255} with the first threshold selected. A move that would
// cross a neighbour takes it along: 65 downs bring the second from 127 to 62 and the first from 63
// to 62, then 130 downs take the third from 191 to 61 and both others with it. The limits are 1
// and 255. With seven levels, 4+++-- ends one up, 146 to 147. A byte after NUL belongs to the
// extended key, so that 2 selects nothing and the final + raises the first threshold to 64.
INSTANTIATE_TEST_SUITE_P(
    Moves, PreviewThresholdKeys,
    ::testing::Values(
        MoveCase{"FirstUpOnce", 4, "1+", {64, 127, 191, 255}},
        MoveCase{"SecondDownToItsNeighbour", 4, "2" + times(64, "-"), {63, 63, 191, 255}},
        MoveCase{"EqualNeighbourPushedDown", 4, "2" + times(65, "-"), {62, 62, 191, 255}},
        MoveCase{"ChainOfThreePushedDown",
                 4,
                 "2" + times(65, "-") + "3" + times(130, "-"),
                 {61, 61, 61, 255}},
        MoveCase{"AllPushedToTheFloor", 4, "3" + times(400, "-"), {1, 1, 1, 255}},
        MoveCase{"FirstStopsAtOne", 4, times(100, "-"), {1, 127, 191, 255}},
        MoveCase{"ThirdUpToTheLast", 4, "3" + times(64, "+"), {63, 127, 255, 255}},
        MoveCase{"ThirdStopsAt255", 4, "3" + times(90, "+"), {63, 127, 255, 255}},
        MoveCase{"EqualNeighbourPushedUp", 4, "2" + times(64, "-") + "1+", {64, 64, 191, 255}},
        MoveCase{"PushUpStopsAtTheTop",
                 4,
                 "3" + times(64, "+") + "2" + times(200, "+"),
                 {63, 255, 255, 255}},
        MoveCase{"UpAndDownCancel", 7, "4+++--", {36, 73, 109, 147, 182, 219, 255}},
        MoveCase{"SixthOfSeven", 7, "6+", {36, 73, 109, 146, 182, 220, 255}},
        MoveCase{"SevenSelectsNothing", 7, "7+", {37, 73, 109, 146, 182, 219, 255}},
        MoveCase{"DigitsPastTheLastIgnored", 2, "29+", {128, 255}},
        MoveCase{"ZeroIgnored", 4, "20+", {63, 128, 191, 255}},
        MoveCase{"IgnoredDigitKeepsTheSelection", 4, "34-", {63, 127, 190, 255}},
        MoveCase{"ExtendedKeysIgnored", 4, "\0+\0-\0\x32+"s, {64, 127, 191, 255}},
        MoveCase{"ViewKeysMoveNothing", 4, "OoTtx\r", {63, 127, 191, 255}}),
    NamedByPrint{});

// ---- Palettes --------------------------------------------------------------

struct LevelGrays {
    int levelCount;
    // The levels share the DAC range 0 to 63 evenly, rounded down: of seven levels, level 1 is 63
    // * 1 / 6 = 10 and level 5 is 63 * 5 / 6 = 52.
    std::vector<int> dacOfLevel;
};

void PrintTo(const LevelGrays& c, std::ostream* os) {
    *os << c.levelCount << " levels";
}

class PreviewDisplayedColours : public ::testing::TestWithParam<LevelGrays> {};

// What the user sees after entry: every gray value in the gray of its level.
TEST_P(PreviewDisplayedColours, EachLevelInItsGray) {
    const LevelGrays& c = GetParam();
    PreviewDesk d(c.levelCount);
    d.run("");
    // Taking back() of an empty list is undefined, so the test stops here if no palette was shown.
    ASSERT_FALSE(d.video.shownDacs.empty());
    const Palette& shown = d.video.shownDacs.back();
    const LevelTable& t = d.s.app.levels.activeLevels;
    int low = 0;
    for (int level = 0; level < c.levelCount; ++level) {
        // Thresholds are inclusive, so four levels cover 2 to 63, 64 to 127, 128 to 191 and 192 to
        // 255. Starting at 2 skips black and the text colour, which are checked after the loop. A
        // level without values runs no check.
        for (int gray = std::max(low, 2); gray <= t.thresholds[static_cast<std::size_t>(level)];
             ++gray) {
            SCOPED_TRACE("level " + std::to_string(level) + " gray " + std::to_string(gray));
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(shown[static_cast<std::size_t>(gray * 3 + ch)],
                          c.dacOfLevel[static_cast<std::size_t>(level)]);
        }
        low = t.thresholds[static_cast<std::size_t>(level)] + 1;
    }
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 6),
              (std::vector<int>{0, 0, 0, 60, 4, 4}))
        << "black and the text red stay";
}

INSTANTIATE_TEST_SUITE_P(Counts, PreviewDisplayedColours,
                         ::testing::Values(LevelGrays{2, {0, 63}}, LevelGrays{4, {0, 21, 42, 63}},
                                           LevelGrays{7, {0, 10, 21, 31, 42, 52, 63}}),
                         NamedByPrint{});

// 64 ups give {63, 127, 255, 255}, which leaves no value for level 3. Gray 255 does not pass the
// third threshold and falls in level 2, DAC 42; gray 64 is still in level 1, DAC 21.
TEST(PreviewPalettes, White255TakesTheLevelBelowWhenTheLastIsEmpty) {
    PreviewDesk d(4);
    d.run("3" + times(64, "+"));
    const Palette& shown = d.video.shownDacs.back();
    EXPECT_EQ(shown[255 * 3], 42);
    EXPECT_EQ(shown[64 * 3], 21);
}

// ---- The frame -------------------------------------------------------------

struct TextAt {
    // Columns and rows count from 1 in cells of 8 x 8 pixels: column 2, row 18 starts at pixel (8,
    // 136).
    int column;
    int row;
    std::string text;
};

// Every pixel of the cell is the glyph's in `colour`, the rest 0.
::testing::AssertionResult cellShows(const sim::SimVideo& v, int column, int row, char ch,
                                     std::uint8_t colour) {
    const Glyph& g = glyph8x8(static_cast<std::uint8_t>(ch));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // A glyph byte is one pixel row with its highest bit at the left.
            bool lit = (g[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
            int px = v.pixel((column - 1) * 8 + x, (row - 1) * 8 + y);
            if (px != (lit ? colour : 0))
                return ::testing::AssertionFailure()
                       << "cell " << column << "," << row << " ('" << ch << "') pixel " << x << ","
                       << y << " is " << px << ", expected " << (lit ? int(colour) : 0);
        }
    }
    // The video keeps text cells beside the pixels. This also tells a written space from a cell
    // that was left alone, which the pixels cannot, being 0 in both.
    const TextCell& cell = textCellAt(v.textCells(), column, row);
    if (!cell.written || cell.character != static_cast<std::uint8_t>(ch) || cell.colour != colour)
        return ::testing::AssertionFailure() << "text cell " << column << "," << row << " not kept";
    return ::testing::AssertionSuccess();
}

// The digits on row 24 start in column 2 with commas between them, so selection 0, 1, 2 is at
// column 2, 4, 6. Column 3 of rows 19 and 20 is the letter in <O> and <T>; the one of the current
// view is highlighted.
std::uint8_t expectedTextColour(const TextAt& t, std::size_t i, int selection, bool viewT) {
    int column = t.column + static_cast<int>(i);
    if (t.row == 24 && column == 2 * selection + 2) return kHighlightColour;
    if (column == 3 && t.row == 19) return viewT ? kTextColour : kHighlightColour;
    if (column == 3 && t.row == 20) return viewT ? kHighlightColour : kTextColour;
    return kTextColour;
}

// Each area is compared and marked in covered, then whatever is unmarked must be 0. A failed
// ASSERT returns from this helper alone, so the calling test goes on.
void expectScreenLayout(const sim::SimVideo& v, const Picture& picture, const std::string& digits,
                        int selection, bool viewT, std::string dither = "none") {
    // The name field is 15 columns wide, the length of floyd-steinberg. Shorter names need written
    // blanks after them, or the end of a longer name would remain.
    dither.resize(15, ' ');
    std::vector<bool> covered(kFrameWidth * kFrameHeight, false);
    auto cover = [&](int x, int y) {
        covered[static_cast<std::size_t>(y * kFrameWidth + x)] = true;
    };
    for (int y = 0; y < kPictureRows; ++y) {
        for (int x = 0; x < kPictureColumns; ++x) {
            ASSERT_EQ(v.pixel(x, y), (*picture.buffer)[static_cast<std::size_t>(y * 240 + x)])
                << "picture pixel " << x << "," << y;
            cover(x, y);
        }
    }
    for (int y = 9; y <= 138; ++y) {
        for (int x = 308; x <= 318; ++x) {
            // Rows 9 and 138 are edges in colour 1. The 128 rows between them go up by two, from 0
            // at y = 10 to 254 at y = 137.
            int colour = (y == 9 || y == 138) ? 1 : 2 * (y - 10);
            ASSERT_EQ(v.pixel(x, y), colour) << "ramp pixel " << x << "," << y;
            cover(x, y);
        }
    }
    const std::vector<TextAt> texts{{2, 18, "+/- adjust contrast"},
                                    {2, 19, "<O> display Original picture"},
                                    {2, 20, "<T> display picture as it will"},
                                    {6, 21, "appear on your TI-92"},
                                    {2, 22, "<ESC> Back to menu"},
                                    {2, 23, "<D> dither"},
                                    {13, 23, dither},
                                    {2, 24, digits}};
    for (const TextAt& t : texts) {
        for (std::size_t i = 0; i < t.text.size(); ++i) {
            int column = t.column + static_cast<int>(i);
            EXPECT_TRUE(
                cellShows(v, column, t.row, t.text[i], expectedTextColour(t, i, selection, viewT)));
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) cover((column - 1) * 8 + x, (t.row - 1) * 8 + y);
        }
    }
    // Strays are counted so that a wrong area gives one failure and not one for each pixel.
    int stray = 0;
    for (int i = 0; i < kFrameWidth * kFrameHeight; ++i)
        if (!covered[static_cast<std::size_t>(i)] && v.pixel(i % kFrameWidth, i / kFrameWidth) != 0)
            ++stray;
    EXPECT_EQ(stray, 0) << "pixels outside the picture, the ramp and the texts stay 0";
}

TEST(PreviewFrame, AfterEntry) {
    for (int levelCount : {2, 4, 7}) {
        SCOPED_TRACE("levels " + std::to_string(levelCount));
        PreviewDesk d(levelCount);
        d.run("");
        EXPECT_EQ(d.video.modes, std::vector<int>{0x13});
        ASSERT_EQ(d.video.shownFrames.size(), 1u) << "drawn once before it is shown";
        // The last threshold cannot be moved, so there is one digit fewer than there are levels.
        const char* digits = levelCount == 2 ? "1" : levelCount == 4 ? "1,2,3" : "1,2,3,4,5,6";
        expectScreenLayout(d.video, d.s.app.picture, digits, 0, true);
        Palette display{};
        buildDisplayPalette(display, d.s.app.grayPalette, d.s.app.levels.grayLevelMap, levelCount);
        EXPECT_EQ(d.video.shownDacs.back(), display);
    }
}

// One step of a key sequence: the keys, then what the screen must show.
struct Step {
    std::string keys;
    bool viewT;
    std::vector<int> thresholds;  // of the 4 levels, after the step
};

// The DAC a step must show, from the rules alone: view O shows the quarter grays; view T
// shows every value from 2 up in the gray of the first level whose threshold it does not
// pass (levels 0 to 3 as DAC 0, 21, 42, 63). Entry 1 is the text red in both.
Palette dacOfView(bool viewT, const std::vector<int>& thresholds) {
    const int levelDac[4] = {0, 21, 42, 63};
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        int value = i / 4;
        if (viewT && i >= 2) {
            // The search ends because the last threshold is 255 and i goes no higher; a list
            // without 255 at its end would be read past its end. With a first threshold of 64, i =
            // 64 stays in level 0 and i = 65 gets level 1, DAC 21.
            std::size_t level = 0;
            while (i > thresholds[level]) ++level;
            value = levelDac[level];
        }
        for (std::size_t c = 0; c < 3; ++c)
            p[static_cast<std::size_t>(i) * 3 + c] = static_cast<std::uint8_t>(value);
    }
    // Set after the loop, which has given entry 1 the value 0 in both views.
    p[3] = 60;
    p[4] = 4;
    p[5] = 4;
    return p;
}

TEST(PreviewFrame, KeysReloadTheDacAndNeverRedrawThePicture) {
    PreviewDesk d(4, 240, 128);
    const std::vector<int> start{63, 127, 191, 255};
    const std::vector<int> firstUp{64, 127, 191, 255};
    const std::vector<int> secondDown{64, 126, 191, 255};
    const std::vector<int> thirdUp{64, 126, 192, 255};
    // After O or o, a + or - also brings view T back, as the second and fifth steps expect.
    const std::vector<Step> steps{{"O", false, start},        {"+", true, firstUp},
                                  {"2", true, firstUp},       {"o", false, firstUp},
                                  {"-", true, secondDown},    {"9", true, secondDown},
                                  {"\0H"s, true, secondDown}, {"3+", true, thirdUp},
                                  {"t", true, thirdUp},       {"1O", false, thirdUp}};
    // One preview runs all steps, since each builds on the selection, thresholds and view left by
    // the one before; the recorded presents are examined afterwards.
    std::string all;
    for (const Step& s : steps) all += s.keys;
    d.run(all);
    // One present per key read: the entry, then every key of every step.
    int keysRead = 1;
    // An extended key is two bytes but one read, so one is taken off. Just the first byte is
    // looked at, so a step may hold one such key, at its start. The steps make 12 reads, and the
    // entry brings the presents to 13.
    for (const Step& s : steps) keysRead += static_cast<int>(s.keys.size()) - (s.keys[0] == 0);
    ASSERT_EQ(d.video.presents, keysRead);

    int reads = 0;  // present n follows the n-th key read
    for (const Step& s : steps) {
        reads += static_cast<int>(s.keys.size()) - (s.keys[0] == 0);
        SCOPED_TRACE("after \"" + s.keys + "\"");
        // Index 0 is the entry's present, so reads is the index of the present after the step's
        // last key.
        EXPECT_EQ(d.video.shownDacs[static_cast<std::size_t>(reads)],
                  dacOfView(s.viewT, s.thresholds));
    }
    const LevelTable& t = d.s.app.levels.activeLevels;
    EXPECT_EQ(std::vector<int>(t.thresholds.begin(), t.thresholds.begin() + t.count), thirdUp);

    // Every frame ever shown holds the same picture and ramp; only cells changed.
    for (const Frame& f : d.video.shownFrames) {
        // Frame rows are 320 bytes apart and picture rows 240, so they are compared row by row.
        for (int y = 0; y < 128; ++y)
            ASSERT_TRUE(std::equal(f.begin() + y * 320, f.begin() + y * 320 + 240,
                                   d.s.app.picture.buffer->begin() + y * 240))
                << "picture row " << y << " redrawn";
        ASSERT_TRUE(std::equal(f.begin() + 9 * 320, f.begin() + 139 * 320,
                               d.video.shownFrames.front().begin() + 9 * 320));
    }
    expectScreenLayout(d.video, d.s.app.picture, "1,2,3", 0, false);
}

TEST(PreviewFrame, UnchangedMarkersAndDigitsAreNotRedrawn) {
    PreviewDesk d;
    // The first threshold goes 63, 64, 63 twice, and the remaining keys do nothing. shownFrames
    // grows when the pixels change, not with each present. Without the s suffix the string would
    // end at the NUL.
    d.run("+-+-9\0Hx"s);
    EXPECT_EQ(d.video.shownFrames.size(), 1u) << "no key here changes a marker or a digit";
    EXPECT_EQ(d.video.dacLoads, 5) << "entry and one reload per + or -";
}

TEST(PreviewFrame, SmallPictureInTheCornerOnWhite) {
    PreviewDesk d(4, 100, 50);
    d.run("O");
    // The last pixel inside, the first to the right, the first below and the far corner of the
    // picture area.
    for (auto [x, y] : {std::pair{99, 49}, {100, 0}, {0, 50}, {239, 127}})
        EXPECT_EQ(d.video.pixel(x, y), x < 100 && y < 50 ? (x * 7 + y * 3) % 254 + 2 : 255);
    EXPECT_EQ(d.video.shownDacs.front()[255 * 3], 63) << "view T: the lightest level";
    EXPECT_EQ(d.video.shownDacs.back()[255 * 3], 63) << "view O: white";
}

// D steps the modes and shows the name; the calculator view then holds the level
// image, drawn in colours of each level, and O gives the grays back.
TEST(PreviewFrame, DStepsTheDitherModeAndTheCalculatorViewShowsIt) {
    // The mode starts at none, so four presses come round to it again. Each round adds a D and
    // uses a fresh desk: round three types DDD and expects bayer.
    const char* names[] = {"floyd-steinberg", "atkinson", "bayer", "none"};
    std::string keys;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        keys += "D";
        PreviewDesk step(4, 240, 128);
        step.run(keys);
        const DitherMode mode = step.s.app.settings.dither;
        EXPECT_STREQ(ditherModeName(mode), name);
        auto image = std::make_unique<LevelImage>();
        buildLevelImage(*image, step.s.app.picture, step.s.app.levels, mode);
        const Palette& dac = step.video.shownDacs.back();
        for (int y = 0; y < kPictureRows; ++y) {
            for (int x = 0; x < kPictureColumns; ++x) {
                // The gray seen is compared, not the pixel value, because several values can show
                // the same gray. 85 * level turns levels 0 to 3 into 0, 85, 170 and 255, which are
                // DAC 0, 21, 42 and 63.
                const std::uint8_t shown = dac[step.video.pixel(x, y) * 3u];
                const int level = image->level[static_cast<std::size_t>(y * kPictureColumns + x)];
                ASSERT_EQ(shown, step.s.app.grayPalette[static_cast<std::size_t>(85 * level) * 3])
                    << x << "," << y;
            }
        }
        // This second preview on the same desk finds the dither mode in the settings and must show
        // its name without another D; after O the frame has to hold the picture's own values.
        step.run("O");
        expectScreenLayout(step.video, step.s.app.picture, "1,2,3", 0, false, name);
    }
}

TEST(PreviewScreen, EscGivesTheMenuBackExactly) {
    // Goes five rows down the menu, types the given keys and takes menu turns until the keys run
    // out, which is what ends the endless loop. It returns copies of the page and the mode list,
    // because the desk is destroyed on return.
    auto menuAfter = [](const std::string& between) {
        PreviewDesk d;
        drawMainMenu(d.s.pc.screen);
        MainMenu menu;
        for (int i = 0; i < 5; ++i) d.s.keys().down();
        d.s.keys().type(between);
        EXPECT_TRUE(runsOutOfKeys([&] {
            for (;;) mainMenuTurn(d.s.app, menu);
        }));
        EXPECT_EQ(menu.selectedRow, 15);
        return std::pair{d.s.pc.screen.page(), d.video.modes};
    };
    auto [before, noModes] = menuAfter("");
    // Enter opens the preview, 2++O changes thresholds and view, and Esc leaves; the run without
    // these keys supplies the page to compare with.
    auto [after, modes] = menuAfter("\r2++O\x1b");
    EXPECT_TRUE(noModes.empty());
    EXPECT_EQ(modes, (std::vector<int>{0x13, 3}));
    EXPECT_TRUE(before == after) << "the text screen, highlight included, comes back";
}

TEST(PreviewScreen, EmptyPictureIsRefusedBeforeTheModeChanges) {
    SimApp s;
    // With no key scripted, the alert's wait throws while the alert is still on the screen, so its
    // text can be checked.
    EXPECT_THROW(showPreview(s.app), sim::OutOfKeys) << "the alert waits for a key";
    EXPECT_TRUE(screenShows(s.pc.screen, "ERROR: Displaying Picture"));
    EXPECT_TRUE(screenShows(s.pc.screen, "No picture in memory !"));
    EXPECT_FALSE(s.pc.speaker.tones.empty()) << "with the beep";
    EXPECT_TRUE(s.pc.video.modes.empty());
    EXPECT_EQ(s.pc.video.dacLoads, 0);
}

}  // namespace
}  // namespace mv::test
