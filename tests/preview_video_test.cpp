// The real video facet against a terminal that records what it is sent and
// answers the graphics query as the test says.
#include <glib.h>
#include <vterm.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/real/RealFacets.h"
#include "platform/real/graphics/GraphicsEncode.h"
#include "preview/Preview.h"
#include "tests/support/QuietTerminal.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// The order of calls goes into events and the bytes of each write into written. Each query gets
// the same answer at once, so a test sets it before the video enters graphics mode.
class RecordingTerminal final : public QuietTerminal {
  public:
    void enterGraphics() override { events.push_back("enter"); }
    void leaveGraphics() override { events.push_back("leave"); }
    void writeRaw(const std::string& bytes) override {
        events.push_back("write");
        written.push_back(bytes);
    }
    real::TerminalSize size() override { return reported; }
    std::string query(const std::string& request, char terminator, int timeoutMs) override {
        events.push_back("query");
        queries.push_back(request);
        // The device attributes reply ends in c. It stands last in the answers used here, so
        // reading up to it also collects the replies before it.
        EXPECT_EQ(terminator, 'c');
        EXPECT_GT(timeoutMs, 0);
        return answer;
    }

    std::vector<std::string> events;
    std::vector<std::string> written;
    std::vector<std::string> queries;
    // Columns, rows, then width and height in pixels. With 0 for the pixels, the size has to come
    // from the answer to the query.
    real::TerminalSize reported{96, 31, 0, 0};
    std::string answer;
};

// Keeps the environment from choosing for the test: only the answer counts.
class PreviewRealVideo : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"TERM", "COLORTERM", "KITTY_WINDOW_ID", "TERM_PROGRAM", "VTE_VERSION",
              "KONSOLE_VERSION", "MLTERM", "TMUX", "STY", "WT_SESSION", "WEZTERM_EXECUTABLE",
              "WEZTERM_PANE", "LC_TERMINAL"}) {
            // The text is copied before unsetenv, which may make the pointer from getenv invalid.
            // nullopt keeps an unset variable apart from an empty one, so that TearDown restores
            // either as it was.
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            ::unsetenv(name);
        }
        ::setenv("TERM", "xterm-256color", 1);
        // This copy of the environment is taken after the changes above and has to be freed. That
        // happens before the assertion, since a failed ASSERT leaves SetUp at once.
        gchar** env = g_get_environ();
        real::EnvironmentGraphics g = real::environmentGraphics(env);
        g_strfreev(env);
        ASSERT_FALSE(g.kitty || g.sixel) << "the environment still names a graphics terminal";
    }
    // gtest calls this even after a fatal failure in SetUp, so the saved variables are put back
    // then too.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // Enters the graphics mode with a frame of the preview's palettes and shows it once.
    void enterAndShow(Video& video) {
        // Loading the palette sends nothing by itself; present does. The pattern has blocks of 3 x
        // 5 pixels in 0 and 200, so each character cell, 4 x 8 pixels when 80 x 25 cells show the
        // frame, contains both values.
        video.setMode(0x13);
        Palette gray{};
        buildGrayPalette(gray);
        video.loadDac(gray);
        for (int y = 0; y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x)
                video.frame()[static_cast<std::size_t>(y * kFrameWidth + x)] =
                    (x / 3 + y / 5) % 2 ? 200 : 0;
        video.present();
    }

    // The video writes to the terminal as long as it lives. Tests hold it in a local variable,
    // which is destroyed before this member.
    RecordingTerminal term;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool contains(const std::string& bytes, const std::string& part) {
    return bytes.find(part) != std::string::npos;
}

struct KindCase {
    std::string answer;
    // ESC P opens a sixel image, ESC _Ga=T sends and shows a kitty image, and E2 96 are the first
    // two bytes of a block element in UTF-8.
    std::string marker;  // what the frame's bytes must hold
};

TEST_F(PreviewRealVideo, TheAnswerChoosesTheWayOfDrawing) {
    // Attribute 4 in the reply ending in c announces sixel, and the OK chooses kitty; with
    // neither, the frame is drawn in blocks.
    const std::vector<KindCase> cases{
        {"\x1b[4;620;960t\x1b[?62;4c", "\x1bP"},
        {"\x1b_Gi=31;OK\x1b\\\x1b[4;620;960t\x1b[?62c", "\x1b_Ga=T"},
        {"\x1b[?1;2c", "\xe2\x96"},  // block elements, U+2580 onwards
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.marker);
        RecordingTerminal t;
        t.answer = c.answer;
        std::unique_ptr<Video> video = real::makeVideo(t);
        enterAndShow(*video);
        ASSERT_EQ(t.queries.size(), 1u);
        EXPECT_EQ(t.queries[0], real::graphicsQuery());
        EXPECT_EQ((std::vector<std::string>(t.events.begin(), t.events.begin() + 2)),
                  (std::vector<std::string>{"enter", "query"}));
        ASSERT_FALSE(t.written.empty());
        EXPECT_TRUE(contains(t.written.back(), c.marker));
        for (const char* other : {"\x1bP", "\x1b_Ga=T"}) {
            // The marker is a std::string, so the texts are compared and not the pointers. In the
            // blocks case both image openings must be absent.
            if (other != c.marker) {
                EXPECT_FALSE(contains(t.written.back(), other)) << "one way only";
            }
        }
    }
}

// The picture grows by the largest whole factor that fits both ways: 960 / 320 = 3 and 620 / 200 =
// 3.1 give 3, hence 960 x 600 in the sixel raster attributes. The second terminal has 800 x 500
// pixels, 2.5 times each way, and gets 2.
TEST_F(PreviewRealVideo, EnlargedFromTheAnsweredPixelSize) {
    term.answer = "\x1b[4;620;960t\x1b[?62;4c";
    std::unique_ptr<Video> video = real::makeVideo(term);
    enterAndShow(*video);
    EXPECT_TRUE(contains(term.written.back(), "\"1;1;960;600")) << "three times 320x200";
    // A terminal that reports its pixels itself is not asked for them.
    RecordingTerminal known;
    known.answer = "\x1b[?62;4c";
    known.reported = {80, 25, 800, 500};
    std::unique_ptr<Video> v2 = real::makeVideo(known);
    enterAndShow(*v2);
    // One query remains even with known pixels, because the kind of graphics still has to be asked
    // for.
    EXPECT_EQ(known.queries.size(), 1u);
    EXPECT_TRUE(contains(known.written.back(), "\"1;1;640;400")) << "twice";
}

// A terminal that claims pixels no screen has gets the largest sane picture,
// not an attempt to allocate gigabytes.
TEST_F(PreviewRealVideo, HugePixelSizeIsBounded) {
    for (const char* answer : {"\x1b[4;100000;100000t\x1b[?62;4c",
                               "\x1b_Gi=31;OK\x1b\\\x1b[4;100000;100000t\x1b[?62c"}) {
        SCOPED_TRACE(answer);
        RecordingTerminal t;
        t.answer = answer;
        std::unique_ptr<Video> video = real::makeVideo(t);
        enterAndShow(*video);
        ASSERT_FALSE(t.written.empty());
        const std::string& frame = t.written.back();
        const std::string width = std::to_string(kFrameWidth * real::kMaxScale);
        const std::string height = std::to_string(kFrameHeight * real::kMaxScale);
        // Sixel states its size in the raster attributes and kitty in s and v, so one check serves
        // both answers.
        EXPECT_TRUE(contains(frame, "\"1;1;" + width + ";" + height) ||
                    contains(frame, "s=" + width + ",v=" + height))
            << "enlarged " << real::kMaxScale << " times";
        // The limit is 8 MiB; at 21 times the frame has 6720 x 4200 pixels, over 28 million.
        EXPECT_LT(frame.size(), 8u << 20) << "the frame's bytes stay small";
    }
}

TEST_F(PreviewRealVideo, AnEncoderThatCannotStartIsRefusedWithItsReason) {
    real::GraphicsLayout layout;
    layout.kind = real::GraphicsKind::sixel;
    // One step above the largest scale makes makeEncoder return no encoder and a text with the
    // reason. The text expected below names 21, so it has to follow if the limit changes.
    layout.scale = real::kMaxScale + 1;
    real::StartedEncoder started = real::makeEncoder(layout);
    EXPECT_FALSE(started.encoder);
    EXPECT_TRUE(contains(started.error, "at most 21")) << started.error;
}

// The emulator's own background is white, as many terminals' is; the cells
// around the picture must turn black as the 320x200 screen is.
TEST_F(PreviewRealVideo, BlackAroundThePicture) {
    for (const char* answer : {"\x1b[?1;2c", "\x1b[4;620;960t\x1b[?62;4c",
                               "\x1b_Gi=31;OK\x1b\\\x1b[4;620;960t\x1b[?62c"}) {
        SCOPED_TRACE(answer);
        RecordingTerminal t;
        t.answer = answer;
        // This is larger than the 80 x 25 cells that block drawing fills, so the corners lie
        // outside the picture.
        t.reported = {120, 40, 0, 0};
        std::unique_ptr<Video> video = real::makeVideo(t);
        enterAndShow(*video);
        // libvterm takes rows before columns, the reverse of reported.
        VTerm* vt = vterm_new(40, 120);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        VTermColor white, black;
        vterm_color_rgb(&white, 255, 255, 255);
        vterm_color_rgb(&black, 0, 0, 0);
        // The defaults are set before the reset, which erases the cells with them. A cell the
        // video leaves alone then reads as white, with a sum of 765 below.
        vterm_state_set_default_colors(vterm_obtain_state(vt), &black, &white);
        vterm_screen_reset(screen, 1);
        // Each write is taken by value, because the kitty commands are cut out of it.
        for (std::string bytes : t.written) {
            // libvterm reads no kitty graphics: the image commands are taken out.
            for (std::size_t at; (at = bytes.find("\x1b_G")) != std::string::npos;)
                bytes.erase(at, bytes.find("\x1b\\", at) + 2 - at);
            vterm_input_write(vt, bytes.data(), bytes.size());
        }
        for (VTermPos at : {VTermPos{0, 0}, VTermPos{39, 119}, VTermPos{39, 0}, VTermPos{0, 119}}) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, at, &cell);
            // A cell's colour can be a palette index, so it is converted before its rgb fields are
            // read.
            vterm_screen_convert_color_to_rgb(screen, &cell.bg);
            EXPECT_EQ(cell.bg.rgb.red + cell.bg.rgb.green + cell.bg.rgb.blue, 0)
                << "row " << at.row << " column " << at.col;
        }
        // This frees the screen too. The checks above are EXPECT, so a failure does not skip it.
        vterm_free(vt);
    }
}

// Too small a window shows the terminal's notice (the text page's); the
// picture is not drawn clipped, and comes back whole when the window is large again.
TEST_F(PreviewRealVideo, TooSmallWindowDrawsNothingUntilLargeAgain) {
    term.answer = "\x1b[4;620;960t\x1b[?62;4c";
    term.reported = {60, 20, 0, 0};
    std::unique_ptr<Video> video = real::makeVideo(term);
    enterAndShow(*video);
    EXPECT_TRUE(term.written.empty()) << "nothing drawn into 60x20";
    // A changed cell gives present something to send, and still nothing may go out to the small
    // window.
    video->moveTextCursor(2, 18);
    video->teletype('+', 1);
    video->present();
    EXPECT_TRUE(term.written.empty());
    term.reported = {96, 31, 0, 0};
    video->present();
    // With fewer than two writes the index size() - 2 would wrap round. The screen is cleared
    // first and the picture follows.
    ASSERT_GE(term.written.size(), 2u);
    EXPECT_TRUE(contains(term.written[term.written.size() - 2], "\x1b[2J"));
    EXPECT_TRUE(contains(term.written.back(), "\"1;1;960;600")) << "the whole picture";
    term.reported = {80, 23, 0, 0};
    const std::size_t before = term.written.size();
    // The cell is changed so that the silence comes from the window size and not from an unchanged
    // frame.
    video->teletype('-', 1);
    video->present();
    EXPECT_EQ(term.written.size(), before) << "two rows short is too small";
    term.reported = {80, 24, 0, 0};
    video->present();
    EXPECT_GT(term.written.size(), before) << "one row short is drawn";
}

TEST_F(PreviewRealVideo, SendsOnlyWhatChanged) {
    term.answer = "\x1b[?1;2c";
    std::unique_ptr<Video> video = real::makeVideo(term);
    enterAndShow(*video);
    const std::size_t after = term.written.size();
    video->present();
    EXPECT_EQ(term.written.size(), after) << "nothing changed, nothing sent";
    // Entry 0 becomes red and the rest black, so each cell changes and the next write has the size
    // of a full repaint. The later + covers 8 x 8 pixels, two of the 2000 cells, and is measured
    // against it.
    Palette red{};
    red[0] = 63;
    video->loadDac(red);
    EXPECT_EQ(term.written.size(), after) << "a load shows at the next present";
    video->present();
    EXPECT_EQ(term.written.size(), after + 1);
    const std::size_t wholeFrame = term.written.back().size();
    video->moveTextCursor(2, 18);
    video->teletype('+', 1);
    video->present();
    EXPECT_EQ(term.written.size(), after + 2);
    EXPECT_TRUE(contains(term.written.back(), "+")) << "the text cell as a character";
    EXPECT_LT(term.written.back().size(), wholeFrame / 20) << "blocks: the changed cells only";
}

TEST_F(PreviewRealVideo, ResizeRedrawsEverythingInTheNewPlace) {
    term.answer = "\x1b[?1;2c";
    std::unique_ptr<Video> video = real::makeVideo(term);
    enterAndShow(*video);
    // The margins are (96 - 80) / 2 = 8 columns and (31 - 25) / 2 = 3 rows. Cursor positions count
    // from 1, hence row 4, column 9; at 80 x 25 both margins are 0.
    EXPECT_TRUE(contains(term.written.back(), "\x1b[4;9H")) << "80x25 cells centred in 96x31";
    term.reported = {80, 25, 0, 0};
    video->present();
    ASSERT_GE(term.written.size(), 2u);
    EXPECT_TRUE(contains(term.written[term.written.size() - 2], "\x1b[2J")) << "old place cleared";
    EXPECT_TRUE(contains(term.written.back(), "\x1b[1;1H"));
}

TEST_F(PreviewRealVideo, LeavingRemovesThePictureAndGivesTheTextBack) {
    term.answer = "\x1b_Gi=31;OK\x1b\\\x1b[?62c";
    std::unique_ptr<Video> video = real::makeVideo(term);
    enterAndShow(*video);
    term.events.clear();
    term.written.clear();
    video->setMode(3);
    // The image is deleted and the screen cleared before the graphics screen is left.
    EXPECT_EQ(term.events, (std::vector<std::string>{"write", "write", "leave"}));
    EXPECT_TRUE(contains(term.written[0], "\x1b_Ga=d")) << "the kitty image is deleted";
    EXPECT_TRUE(contains(term.written[1], "\x1b[2J"));
    video->present();
    EXPECT_EQ(term.written.size(), 2u) << "nothing is drawn over the text screen";
    // The next preview asks nothing again and draws the whole frame.
    term.events.clear();
    // Pattern and palette are the same as before, so a whole new image shows that leaving dropped
    // the record of what was sent. queries was not cleared, so the one counted belongs to the
    // first entry.
    enterAndShow(*video);
    EXPECT_EQ(term.queries.size(), 1u);
    EXPECT_EQ(term.events.front(), "enter");
    EXPECT_TRUE(contains(term.written.back(), "\x1b_Ga=T"));
}

}  // namespace
}  // namespace mv::test
