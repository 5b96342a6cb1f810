// Thresholds moved in the preview are the ones the BIN export packs.
#include <string>
#include <vector>

#include "tests/support/Support.h"

namespace mv::test {
namespace {

// Grays on both sides of the default and the moved thresholds.
constexpr int kGrays[16] = {2,   63,  64,  65,  66,  67,  100, 124,
                            125, 126, 127, 128, 191, 192, 200, 255};

// The two planes as the calculator stores them (plane 1 first), packed from
// the thresholds by the rule of the 4-level planes: 2 x bit0 + bit1 = 3 - level.
std::vector<std::uint8_t> expectedPlanes(const std::vector<int>& thresholds) {
    std::vector<std::uint8_t> out;
    for (int plane : {1, 0}) {
        for (int byte = 0; byte < 2; ++byte) {
            int value = 0;
            for (int i = 0; i < 8; ++i) {
                int gray = kGrays[byte * 8 + i];
                int level = 0;
                while (gray > thresholds[static_cast<std::size_t>(level)]) ++level;
                int code = 3 - level;
                int bit = plane == 0 ? code >> 1 : code & 1;
                value = value << 1 | bit;
            }
            out.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return out;
}

TEST(PreviewExport, BinFileFollowsTheMovedThresholds) {
    SimApp s;
    Picture& p = s.app.picture;
    p.buffer->fill(255);
    for (int x = 0; x < 16; ++x)
        (*p.buffer)[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(kGrays[x]);
    p.width = 16;
    p.height = 1;
    p.isEmpty = false;
    s.app.settings.useCompression = 0;
    drawMainMenu(s.pc.screen);
    MainMenu menu;
    // Row 15: the preview; first threshold up 3, second down 2; then row 11, the BIN file.
    for (int i = 0; i < 5; ++i) s.keys().down();
    s.keys().enter().type("1+++2--").esc();
    for (int i = 0; i < 3; ++i) s.keys().up();
    s.keys().enter().type("OUT").enter();
    ASSERT_TRUE(runsOutOfKeys([&] {
        for (;;) mainMenuTurn(s.app, menu);
    }));
    ASSERT_TRUE(s.pc.files.has("OUT.bin"));
    const std::vector<std::uint8_t>& bin = s.pc.files.bytes("OUT.bin");
    ASSERT_EQ(bin.size(), 9u + 4u);
    std::vector<std::uint8_t> planes(bin.begin() + 9, bin.end());
    const std::vector<int> moved{66, 125, 191, 255};
    EXPECT_TRUE(bytesEqual(planes, expectedPlanes(moved)));
    EXPECT_NE(expectedPlanes(moved), expectedPlanes({63, 127, 191, 255}))
        << "the pixels tell the moved thresholds from the defaults";
}

}  // namespace
}  // namespace mv::test
