// Picture variables: a 2-level picture's bits, and the files the calculator
// module writes through libtifiles2 and reads back, for every model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "export/PictureVariable.h"
#include "platform/real/ports/CalcLibrary.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

using real::CalcModel;

// calcLibrary gives null and a reason when the library is not there. ADD_FAILURE only records that
// reason, so a reference must still be returned; the empty static one outlives the call.
const real::CalcLibrary& library() {
    std::string failure;
    const real::CalcLibrary* l = real::calcLibrary(failure);
    if (!l) ADD_FAILURE() << failure;
    static const real::CalcLibrary none{};
    return l ? *l : none;
}

// Bits that differ from row to row and from byte to byte.
PictureBits patternBits(int width, int height) {
    PictureBits bits{width, height, {}};
    // Whole bytes per row: 13 pixels take (13 + 7) / 8 = 2 bytes. The spare low bits of a row's
    // last byte are not cleared, so a picture read back must keep them too.
    const int stride = (width + 7) / 8;
    std::uint32_t x = 99;
    for (int i = 0; i < stride * height; ++i) {
        // The product wraps modulo 2^32, and the fixed start value gives the same bytes for the
        // same size on each run. Bits 16 to 23 are taken because the low bits of such a generator
        // repeat soon.
        x = x * 1103515245u + 12345u;
        bits.rows.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    return bits;
}

// High byte first, as the words in these files lie, apart from the checksum: 0x0F 0x05 gives 3845.
// at() throws if the file ends too early.
std::uint16_t wordAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

struct ModelCase {
    const char* name;
    CalcModel model;
    const char* signature;  // the file's first 8 bytes
    const char* extension;
    int width;
    int height;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameterised tests are registered as Models/PictureVariableFile, so the plain TESTs below
// can use the same name without mixing two fixture classes in one suite.
class PictureVariableFile : public ::testing::TestWithParam<ModelCase> {};

// The layout the calculator reads: the header, one entry main\pic of type 0x10,
// then at 0x52 four zero bytes, the data's length, height, width, the rows, the
// tag 0xDF and the checksum of the data.
TEST_P(PictureVariableFile, HoldsTheRowsAsTheCalculatorReadsThem) {
    const ModelCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder / (std::string("pic") + c.extension);
    EXPECT_STREQ(real::pictureExtension(c.model), c.extension);
    const PictureBits bits = patternBits(c.width, c.height);
    ASSERT_EQ(library().writePicture(c.model, "pic", bits, path), "");

    const std::vector<std::uint8_t> file = fileBytes(path);
    const std::size_t rows = bits.rows.size();
    // The unchecked file[...] reads below need this size, so a mismatch ends the test. For 13 x 3
    // pixels the rows take 6 bytes and the file 82 + 4 + 2 + 4 + 6 + 1 + 2 = 101.
    ASSERT_EQ(file.size(), 0x52 + 4 + 2 + 4 + rows + 1 + 2);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), c.signature);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[0x0A])), "main");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[0x40])), "pic");
    EXPECT_EQ(file[0x48], 0x10);
    EXPECT_EQ(wordAt(file, 0x52), 0);
    EXPECT_EQ(wordAt(file, 0x54), 0);
    // The length counts the height and width words, the rows and the tag, but neither itself nor
    // the checksum: 4 + 3840 + 1 = 3845 for 240 x 128.
    EXPECT_EQ(wordAt(file, 0x56), 4 + rows + 1);
    EXPECT_EQ(wordAt(file, 0x58), c.height);
    EXPECT_EQ(wordAt(file, 0x5A), c.width);
    EXPECT_TRUE(std::equal(bits.rows.begin(), bits.rows.end(), file.begin() + 0x5C));
    EXPECT_EQ(file.at(0x5C + rows), 0xDF);
    unsigned sum = 0;
    for (std::size_t i = 0x56; i < 0x5C + rows + 1; ++i) sum += file[i];
    // The checksum is stored low byte first, so wordAt cannot read it. It keeps the low 16 bits of
    // the sum from the length word through the tag.
    EXPECT_EQ(file.at(file.size() - 2) | file.at(file.size() - 1) << 8, sum & 0xFFFF);

    PictureBits back;
    ASSERT_EQ(library().readPicture(c.model, path, back), "");
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(back.rows, bits.rows);

    // The same picture gives the same file, whenever it is written: the hour of
    // another time zone stands for another time.
    const std::string again = folder / (std::string("again") + c.extension);
    const char* zone = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string savedZone = zone ? zone : "";
    ::setenv("TZ", "UTC-12", 1);
    ::tzset();
    // The result is checked only after the zone is back: ASSERT_EQ leaves the function at once,
    // and the changed zone would stay for the tests that follow.
    ResultText written = library().writePicture(c.model, "pic", bits, again);
    // A variable that was not set has to be removed again, as an empty TZ is not the same as none.
    if (zone)
        ::setenv("TZ", savedZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    ASSERT_EQ(written, "");
    EXPECT_EQ(fileBytes(again), file);
}

// The TI-92 Plus and the Voyage 200 share a signature and differ in extension. The 13 x 3 case
// covers a width that is no multiple of 8.
INSTANTIATE_TEST_SUITE_P(
    Models, PictureVariableFile,
    ::testing::Values(ModelCase{"Ti92Plus", CalcModel::ti92plus, "**TI92P*", ".9xi", 240, 128},
                      ModelCase{"Ti92", CalcModel::ti92, "**TI92**", ".92i", 240, 128},
                      ModelCase{"Voyage200", CalcModel::v200, "**TI92P*", ".v2i", 13, 3},
                      ModelCase{"Ti89", CalcModel::ti89, "**TI89**", ".89i", 160, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PictureVariableFile, ATi92PlusPictureOfTheWholeScreenIs3935Bytes) {
    TempFolder folder;
    ASSERT_EQ(library().writePicture(CalcModel::ti92plus, "pic", patternBits(240, 128),
                                     folder / "pic.9xi"),
              "");
    // The rows take 30 * 128 = 3840 bytes, and 82 + 4 + 2 + 4 + 1 + 2 = 95 lie around them.
    EXPECT_EQ(fileBytes(folder / "pic.9xi").size(), 3935u);
}

TEST(PictureVariableFile, RefusesWhatTheCalculatorWouldNotTake) {
    struct Refused {
        const char* why;
        const char* name;
        PictureBits bits;
    };
    PictureBits short_ = patternBits(16, 2);
    short_.rows.pop_back();
    // Each entry breaks one rule, so a failure names that rule: 241 and 129 are one past the 240 x
    // 128 screen, picture12 is one character past eight, and short_ has 3 of its 4 bytes.
    const Refused cases[] = {
        {"capital", "Pic", patternBits(8, 1)},
        {"digit first", "9pic", patternBits(8, 1)},
        {"nine characters", "picture12", patternBits(8, 1)},
        {"empty name", "", patternBits(8, 1)},
        {"a quote", "p'c", patternBits(8, 1)},
        {"too wide", "pic", patternBits(241, 1)},
        {"too high", "pic", patternBits(8, 129)},
        {"no rows", "pic", patternBits(0, 0)},
        {"rows short of the size", "pic", short_},
    };
    TempFolder folder;
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = folder / "pic.9xi";
        EXPECT_NE(library().writePicture(CalcModel::ti92plus, c.name, c.bits, path), "");
        // A refused picture must leave no file behind. The path is the same for each case, so a
        // file left by one would fail the later ones as well.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(PictureVariableFile, ReadingRefusesAnotherModelsFile) {
    TempFolder folder;
    ASSERT_EQ(library().writePicture(CalcModel::ti89, "pic", patternBits(8, 8), folder / "p.89i"),
              "");
    PictureBits back;
    EXPECT_NE(library().readPicture(CalcModel::ti92plus, folder / "p.89i", back), "");
}

struct ProgramCase {
    const char* name;
    CalcModel model;
    const char* signature;  // the file's first 8 bytes
    const char* extension;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramVariableFile : public ::testing::TestWithParam<ProgramCase> {};

// An assembly program as the calculator runs it: one entry main\viewer of type
// 0x21, then at 0x56 the length of what follows, the code, an empty relocation
// table (a zero word), the tag 0xF3, and the checksum of the data.
TEST_P(ProgramVariableFile, HoldsTheCodeAsTheCalculatorRunsIt) {
    const ProgramCase& c = GetParam();
    EXPECT_STREQ(real::programExtension(c.model), c.extension);
    std::vector<std::uint8_t> code;
    // The size is even, as an odd one is refused, and large enough that the length word needs both
    // its bytes: 303 = 0x012F. The step 37 is odd, so 256 bytes pass before the values repeat.
    for (int i = 0; i < 300; ++i) code.push_back(static_cast<std::uint8_t>(i * 37 + 1));
    std::vector<std::uint8_t> file;
    ASSERT_EQ(library().programFile(c.model, "viewer", code, file), "");
    ASSERT_EQ(file.size(), 0x56 + 2 + code.size() + 3 + 2);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), c.signature);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[0x0A])), "main");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[0x40])), "viewer");
    EXPECT_EQ(file[0x48], 0x21);
    EXPECT_EQ(wordAt(file, 0x56), code.size() + 3);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), file.begin() + 0x58));
    // For 300 bytes of code this is 388: the zero word lies there, the tag at 390 and the checksum
    // at 391.
    const std::size_t end = 0x58 + code.size();
    EXPECT_EQ(wordAt(file, end), 0);
    EXPECT_EQ(file.at(end + 2), 0xF3);
    unsigned sum = 0;
    for (std::size_t i = 0x56; i < end + 3; ++i) sum += file[i];
    EXPECT_EQ(file.at(file.size() - 2) | file.at(file.size() - 1) << 8, sum & 0xFFFF);
    std::vector<std::uint8_t> again;
    ASSERT_EQ(library().programFile(c.model, "viewer", code, again), "");
    EXPECT_EQ(again, file);
}

// The TI-92 is left out because it has no program extension and programFile refuses it, as the
// test below checks.
INSTANTIATE_TEST_SUITE_P(
    Models, ProgramVariableFile,
    ::testing::Values(ProgramCase{"Ti92Plus", CalcModel::ti92plus, "**TI92P*", ".9xz"},
                      ProgramCase{"Voyage200", CalcModel::v200, "**TI92P*", ".v2z"},
                      ProgramCase{"Ti89", CalcModel::ti89, "**TI89**", ".89z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramVariableFile, RefusesWhatTheCalculatorCannotRun) {
    struct Refused {
        const char* why;
        CalcModel model;
        const char* name;
        std::size_t size;
    };
    // 65534 is even, so it is refused for its length alone: with the 3 bytes after the code it
    // makes 65537, more than the 16-bit length word can hold.
    const Refused cases[] = {
        {"the TI-92", CalcModel::ti92, "viewer", 64},
        {"an odd size", CalcModel::ti92plus, "viewer", 63},
        {"no code", CalcModel::ti89, "viewer", 0},
        {"more than a variable holds", CalcModel::ti89, "viewer", 65534},
        {"a capital", CalcModel::ti92plus, "Viewer", 64},
        {"nine characters", CalcModel::ti92plus, "viewer123", 64},
    };
    EXPECT_STREQ(real::programExtension(CalcModel::ti92), "");
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::uint8_t> out;
        EXPECT_NE(
            library().programFile(c.model, c.name, std::vector<std::uint8_t>(c.size, 0x4E), out),
            "");
        EXPECT_TRUE(out.empty());
    }
}

// A 13-pixel-wide picture: level 0 is black; the fill beyond the width is black
// too in the level image, but the calculator must not see it.
TEST(PictureBitsOf, OnePlaneRowByRowWithNothingPastTheWidth) {
    LevelImage image;
    image.levelCount = 2;
    image.width = 13;
    image.height = 2;
    image.level.fill(1);
    for (int x : {0, 7, 8, 12}) image.level[static_cast<std::size_t>(x)] = 0;
    // If these pixels were counted, the second byte would be 0x8F instead of 0x88.
    for (int x = 13; x < 24; ++x) image.level[static_cast<std::size_t>(x)] = 0;
    // Rows of the level image lie kPictureColumns apart whatever the picture's width, so this is
    // column 3 of the second row and gives 0x10.
    image.level[kPictureColumns + 3] = 0;
    PictureBits bits;
    ASSERT_EQ(pictureBitsOf(image, 0, bits), "");
    EXPECT_EQ(bits.width, 13);
    EXPECT_EQ(bits.height, 2);
    EXPECT_EQ(bits.rows, (std::vector<std::uint8_t>{0x81, 0x88, 0x10, 0x00}));
}

// One row of eight pixels of the levels given: each plane's byte, 1 for the
// pixels the plane darkens (level 0 is black in every plane), and no plane past the last.
TEST(PictureBitsOf, EachPlaneOfFourAndSevenLevelsIsThePlaneTheBinHolds) {
    struct Case {
        int levels;
        std::array<std::uint8_t, 8> row;
        std::vector<std::uint8_t> planes;
    };
    // With four levels plane 0 darkens levels 0 and 1, and plane 1 levels 0 and 2. With seven,
    // plane 0 darkens 0 to 3, plane 1 darkens 0, 2 and 5, and plane 2 darkens 0, 1 and 4; level 6
    // stays light in all three.
    const Case cases[] = {
        {2, {0, 1, 1, 0, 1, 1, 1, 0}, {0x91}},
        {4, {0, 1, 2, 3, 0, 1, 2, 3}, {0xCC, 0xAA}},
        {7, {0, 1, 2, 3, 4, 5, 6, 0}, {0xF1, 0xA5, 0xC9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        LevelImage image;
        image.levelCount = static_cast<std::uint8_t>(c.levels);
        image.width = 8;
        image.height = 1;
        std::copy(c.row.begin(), c.row.end(), image.level.begin());
        for (int plane = 0; plane < static_cast<int>(c.planes.size()); ++plane) {
            SCOPED_TRACE(plane);
            PictureBits bits;
            ASSERT_EQ(pictureBitsOf(image, plane, bits), "");
            EXPECT_EQ(bits.rows,
                      std::vector<std::uint8_t>{c.planes[static_cast<std::size_t>(plane)]});
        }
        PictureBits none;
        // Plane numbers start at 0, so the count itself is the first one out of range.
        EXPECT_NE(pictureBitsOf(image, static_cast<int>(c.planes.size()), none), "");
        EXPECT_NE(pictureBitsOf(image, -1, none), "");
    }
}

}  // namespace
}  // namespace mv::test
