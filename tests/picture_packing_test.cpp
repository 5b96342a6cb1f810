/*
 * Checks how eight neighbouring pixels become one byte of a bitplane. Packer holds a picture and
 * its levels; pack() turns them into a level image without dithering and asks packPlaneByte() for
 * a byte. Set bits mean dark, and the bits of a pixel, weighted by plane, add up to its distance
 * from the lightest level. A plane that the level count does not use comes out as 0xFF.
 */
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// A white picture with the given levels in force.
struct Packer {
    Picture picture;
    Levels levels;
    explicit Packer(int levelCount) {
        picture.buffer = std::make_unique<PictureBuffer>();
        picture.buffer->fill(255);
        selectDefaultLevels(picture, levels, levelCount);
    }
    // Column and row count from 0 here, while pack() counts byte columns and rows from 1: pack(3,
    // 6, plane) reads columns 16 to 23 of row 5. Grays that run past the last column would land in
    // the next row.
    void setRow(int column, int row, std::initializer_list<int> grays) {
        for (int g : grays)
            (*picture.buffer)[static_cast<std::size_t>(row * kPictureColumns + column++)] =
                static_cast<std::uint8_t>(g);
    }
    int pack(int byteColumn, int row, int plane) const {
        // The level image is built anew for each byte, so changes to the pixels or the map take
        // effect without a further call.
        auto image = std::make_unique<LevelImage>();
        buildLevelImage(*image, picture, levels, DitherMode::none);
        return packPlaneByte(*image, byteColumn, row, plane);
    }
};

struct PackCase {
    const char* name;
    int levelCount;
    std::vector<int> grays;   // the 8 pixels from column 0 of row 0
    std::vector<int> planes;  // bytes of planes 0, 1, 2
};

TEST(PackPlaneByte, ExamplesOfEachLevelCount) {
    // In the first case the pixels have levels 0, 1, 2 and then 3, which is darkness 3, 2, 1, 0.
    // Plane 0 weighs 2 and gets 1100 0000, or 0xC0; plane 1 weighs 1 and gets 1010 0000, or 0xA0.
    const PackCase cases[] = {
        {"4 levels, one of each", 4, {0, 64, 128, 192, 255, 255, 255, 255}, {0xC0, 0xA0, 0xFF}},
        {"2 levels, 127 and 128 alternating",
         2,
         {127, 128, 127, 128, 127, 128, 127, 128},
         {0xAA, 0xFF, 0xFF}},
        {"7 levels, all black", 7, {0, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF}},
        {"7 levels, all white", 7, {255, 255, 255, 255, 255, 255, 255, 255}, {0, 0, 0}},
        {"first pixel lands in bit 7",
         2,
         {0, 255, 255, 255, 255, 255, 255, 255},
         {0x80, 0xFF, 0xFF}},
        {"last pixel lands in bit 0",
         4,
         {255, 255, 255, 255, 255, 255, 255, 0},
         {0x01, 0x01, 0xFF}},
    };
    for (const PackCase& k : cases) {
        SCOPED_TRACE(k.name);
        Packer p(k.levelCount);
        for (std::size_t i = 0; i < 8; ++i) p.setRow(static_cast<int>(i), 0, {k.grays[i]});
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_EQ(p.pack(1, 1, plane), k.planes[static_cast<std::size_t>(plane)])
                << "plane " << plane;
    }
}

// Every level packs to the bits whose weighted sum counts down from the
// lightest level: 1 - level, 3 - level and 6 - level.
TEST(PackPlaneByte, EachLevelSetsTheBitsOfItsDarkness) {
    struct Count {
        int levelCount;
        std::vector<int> weights;  // of planes 0, 1, 2
    };
    // With 7 levels a darkness of 3 can be plane 0 alone or planes 1 and 2 together, and the sum
    // accepts both.
    for (const Count& k : {Count{2, {1, 0, 0}}, Count{4, {2, 1, 0}}, Count{7, {3, 1, 2}}}) {
        const LevelTable& t = defaultLevelTable(k.levelCount);
        for (int level = 0; level < k.levelCount; ++level) {
            SCOPED_TRACE(::testing::Message() << k.levelCount << " levels, level " << level);
            Packer p(k.levelCount);
            // The threshold is the highest gray still in its level. Eight equal pixels make a byte
            // 0 or 0xFF, so its lowest bit speaks for the whole byte.
            p.setRow(16, 5,
                     {t.thresholds[level], t.thresholds[level], t.thresholds[level],
                      t.thresholds[level], t.thresholds[level], t.thresholds[level],
                      t.thresholds[level], t.thresholds[level]});
            int sum = 0;
            for (int plane = 0; plane < 3; ++plane) {
                int byte = p.pack(3, 6, plane);
                ASSERT_TRUE(byte == 0 || byte == 0xFF) << byte;
                bool used = k.weights[static_cast<std::size_t>(plane)] != 0;
                if (!used) {
                    EXPECT_EQ(byte, 0xFF) << "unused plane " << plane;
                    continue;
                }
                sum += k.weights[static_cast<std::size_t>(plane)] * (byte & 1);
            }
            EXPECT_EQ(sum, k.levelCount - 1 - level);
        }
    }
}

TEST(PackPlaneByte, PixelsBeyondThePictureAreTheFill) {
    Packer p(4);
    for (int r = 0; r < 50; ++r)
        for (int c = 0; c < 100; ++c) p.setRow(c, r, {0});
    // Byte column 13 covers columns 96 to 103: four black, four of the fill.
    EXPECT_EQ(p.pack(13, 1, 0), 0xF0);
    EXPECT_EQ(p.pack(13, 50, 1), 0xF0);
    EXPECT_EQ(p.pack(14, 1, 0), 0x00);
    EXPECT_EQ(p.pack(1, 51, 0), 0x00);  // the row below the picture
    // With the next-to-last threshold at 255 the fill falls into the level below.
    p.levels.activeLevels.thresholds[2] = 255;
    // The level image reads the map and not the thresholds, so without this call the fill would
    // stay at level 3. At level 2 its darkness is 1, which clears plane 0 and sets plane 1.
    buildGrayLevelMap(p.levels.grayLevelMap, p.levels.activeLevels);
    EXPECT_EQ(p.pack(30, 128, 0), 0x00);
    EXPECT_EQ(p.pack(30, 128, 1), 0xFF);
}

TEST(PackPlaneByte, AddressesTheWholeBuffer) {
    Packer p(2);
    // The pattern is not symmetrical: it reads 1010 0001, or 0xA1, and a reversed bit order would
    // give 0x85. The bytes to the left and above must stay clear, which shows up an address that
    // is off by one.
    p.setRow(232, 127, {0, 255, 0, 255, 255, 255, 255, 0});  // the last byte of the buffer
    p.setRow(8, 0, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(p.pack(30, 128, 0), 0xA1);
    EXPECT_EQ(p.pack(29, 128, 0), 0x00);
    EXPECT_EQ(p.pack(30, 127, 0), 0x00);
    EXPECT_EQ(p.pack(2, 1, 0), 0xFF);
    EXPECT_EQ(p.pack(1, 1, 0), 0x00);
    EXPECT_EQ(p.pack(2, 2, 0), 0x00);
}

}  // namespace
}  // namespace mv::test
