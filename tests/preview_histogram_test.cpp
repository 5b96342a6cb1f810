// The preview's histogram (H): off until asked, the bars on the rows of the picture's
// grays, the thresholds as lines and numbers that follow + and -.
#include <algorithm>
#include <memory>
#include <string>

#include "platform/GraphicsText.h"
#include "preview/Preview.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

constexpr int kBarsLeft = 244;

// A 100 x 40 picture: 3000 pixels of gray 40 and 1000 of gray 200.
void putTwoGrays(AppState& app) {
    app.picture.buffer->fill(255);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            (*app.picture.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)] =
                x < 75 ? 40 : 200;
    app.picture.width = 100;
    app.picture.height = 40;
    app.picture.isEmpty = false;
    selectDefaultLevels(app.picture, app.levels, 4);
}

int barLength(const sim::SimVideo& video, int row) {
    int length = 0;
    while (video.pixel(kBarsLeft + length, row) == kTextColour) ++length;
    return length;
}

std::string textRow(const sim::SimVideo& video, int row, int from, int count) {
    std::string text;
    for (int column = from; column < from + count; ++column) {
        const TextCell& cell = textCellAt(video.textCells(), column, row);
        text += cell.character ? static_cast<char>(cell.character) : ' ';
    }
    return text;
}

TEST(PreviewHistogram, HShowsTheBarsAndThresholdsAndHidesThemAgain) {
    struct Step {
        const char* keys;
        bool shown;
        std::vector<int> marks;  // the rows of the threshold lines
        const char* numbers;
    };
    const Step steps[] = {
        {"", false, {}, ""},
        {"H", true, {31, 63, 95}, "Thresholds 63 127 191"},
        // Threshold 2 two grays up: its line one row down.
        {"H2++", true, {31, 64, 95}, "Thresholds 63 129 191"},
        {"H2++h", false, {}, ""},
        {"HD", true, {31, 63, 95}, "Thresholds 63 127 191"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("after \"") + s.keys + "\"");
        SimApp menu;
        putTwoGrays(menu.app);
        menu.keys().type(s.keys);
        ASSERT_TRUE(runsOutOfKeys([&] { showPreview(menu.app); }));
        const sim::SimVideo& video = menu.pc.video;
        for (int row = 0; row < kPictureRows; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            const bool mark = std::find(s.marks.begin(), s.marks.end(), row) != s.marks.end();
            EXPECT_EQ(video.pixel(242, row), mark ? kHighlightColour : 0);
            if (mark) continue;
            // Gray 40 on row 20 with the most pixels, gray 200 on row 100 with a third of them.
            const int want = !s.shown ? 0 : row == 20 ? 60 : row == 100 ? 20 : 0;
            EXPECT_EQ(barLength(video, row), want);
        }
        const std::string numbers = textRow(video, 17, 2, 25);
        EXPECT_EQ(numbers.substr(0, std::string(s.numbers).size()), s.numbers);
        if (!s.shown) {
            EXPECT_EQ(numbers, std::string(25, ' '));
        }
        // The ramp is where it always was.
        EXPECT_EQ(video.pixel(310, 20), 20);
    }
}

}  // namespace
}  // namespace mv::test
