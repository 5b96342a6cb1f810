/*
 * Tests the loading of headerless RAW pictures at two levels. The first half calls readRaw
 * directly and compares its result text, the picture size and the whole pixel buffer, for good
 * sizes, refused sizes and read errors. The second half types keys into loadRawCommand, with an
 * older picture already loaded, and looks at what remains afterwards: the status line, alerts,
 * thresholds and screen stack.
 */
#include "import/Import.h"
#include "import/Readers.h"
#include "tests/import_fixtures.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// The i / 251 term shifts the pattern as the file goes on, so that misplaced rows show up. Byte
// 173 is 173 * 37 = 6401, which is 1 modulo 256, so files of 174 bytes or more also exercise the
// reader's change of 1 to 2.
std::vector<std::uint8_t> rawBytes(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 37 + i / 251) % 256);
    return b;
}

struct RawCase {
    const char* name;
    long fileSize;  // -1: no file
    std::int16_t width, height;
    const char* result;
};

void PrintTo(const RawCase& c, std::ostream* os) {
    *os << c.name;
}

class RawReader : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawReader, ChecksInOrderAndLoadsRowsAtTheirStride) {
    const RawCase& k = GetParam();
    sim::SimFiles files;
    std::vector<std::uint8_t> bytes;
    // A size of 0 still creates a file, an empty one; only -1 leaves it missing.
    if (k.fileSize >= 0) {
        bytes = rawBytes(static_cast<std::size_t>(k.fileSize));
        files.put("p.RAW", bytes);
    }
    Picture picture;
    picture.buffer = std::make_unique<PictureBuffer>();
    // Marker values that no load here would leave behind: a refused load must still overwrite the
    // buffer with 255, yet leave width and height at 9.
    picture.buffer->fill(7);
    picture.width = picture.height = 9;
    ResultText result = readRaw(files, "p.RAW", k.width, k.height, picture);
    EXPECT_EQ(result, k.result);
    // The input has to be closed again on refusal as well as on success.
    EXPECT_EQ(files.openInputs, 0);
    bool ok = result == "OK";
    EXPECT_EQ(picture.isEmpty, !ok);
    EXPECT_EQ(picture.width, ok ? k.width : 9);
    EXPECT_EQ(picture.height, ok ? k.height : 9);
    for (int r = 0; r < kPictureRows; ++r) {
        for (int c = 0; c < kPictureColumns; ++c) {
            int want = 255;
            if (ok && c < k.width && r < k.height) {
                // File rows are k.width bytes apart, buffer rows kPictureColumns. In the 40x25
                // case pixel (13,4) comes from file byte 4 * 40 + 13 = 173 and lands at 4 * 240 +
                // 13 = 973; its value 1 is expected as 2.
                want = bytes[static_cast<std::size_t>(r * k.width + c)];
                if (want == 1) want = 2;
            }
            ASSERT_EQ((*picture.buffer)[static_cast<std::size_t>(r * kPictureColumns + c)], want)
                << "pixel (" << c << "," << r << ")";
        }
    }
}

// Several rows break two rules at once to fix the order of the checks: missing file, too big, too
// small, then file size. Width -40 by height -25 multiplies to exactly the 1000 bytes of the file,
// and 40 by 0 to an empty one, so comparing the product with the file size would not catch them.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RawReader,
    ::testing::Values(RawCase{"full_240x128", 30720, 240, 128, "OK"},
                      RawCase{"exact_40x25", 1000, 40, 25, "OK"},
                      RawCase{"one_pixel", 1, 1, 1, "OK"}, RawCase{"one_column", 128, 1, 128, "OK"},
                      RawCase{"too_small", 1000, 40, 26, "RAW-filesize too small !"},
                      RawCase{"too_big", 1000, 40, 24, "RAW-filesize too big !"},
                      RawCase{"empty_file", 0, 1, 1, "RAW-filesize too small !"},
                      RawCase{"width_241", 1000, 241, 25, "Picture too big !"},
                      RawCase{"width_300", 1000, 300, 25, "Picture too big !"},
                      RawCase{"height_129", 30960, 240, 129, "Picture too big !"},
                      RawCase{"width_max", 1000, 32767, 1, "Picture too big !"},
                      RawCase{"missing_before_size", -1, 300, 300, "Can't open input file !"},
                      RawCase{"width_0", 1000, 0, 25, "Picture too small !"},
                      RawCase{"height_0", 0, 40, 0, "Picture too small !"},
                      RawCase{"negative_width", 1000, -40, -25, "Picture too small !"},
                      RawCase{"negative_height", 1000, 40, -25, "Picture too small !"},
                      RawCase{"negative_before_size", 5, -1, 5, "Picture too small !"},
                      RawCase{"big_before_small", 5, 241, -5, "Picture too big !"}),
    NamedByPrint{});

TEST(RawReader, TheOneToTwoChangeTouchesOnlyOne) {
    sim::SimFiles files;
    files.put("p.RAW", bytesOf({0, 1, 2, 255, 1, 254, 3, 1}));
    Picture picture;
    picture.buffer = std::make_unique<PictureBuffer>();
    ASSERT_EQ(readRaw(files, "p.RAW", 4, 2, picture), "OK");
    const std::uint8_t* p = picture.buffer->data();
    // Five bytes for a width of four: the fifth lies just past the picture and must stay 255.
    EXPECT_TRUE(bytesEqual({p, p + 5}, bytesOf({0, 2, 2, 255, 255})));
    EXPECT_TRUE(bytesEqual({p + 240, p + 245}, bytesOf({2, 254, 3, 2, 255})));
}

TEST(RawReader, LastByteLandsAtTheLastPixel) {
    sim::SimFiles files;
    std::vector<std::uint8_t> bytes(1000, 0);
    bytes.back() = 77;
    files.put("p.RAW", bytes);
    Picture picture;
    picture.buffer = std::make_unique<PictureBuffer>();
    ASSERT_EQ(readRaw(files, "p.RAW", 40, 25, picture), "OK");
    EXPECT_EQ((*picture.buffer)[24 * 240 + 39], 77);
    // The file is zero apart from its last byte, so a row running one pixel too far would put a 0
    // in column 40.
    for (int r = 0; r < 25; ++r) EXPECT_EQ((*picture.buffer)[r * 240 + 40], 255) << r;
}

TEST(RawReader, RefusedReadsAreReported) {
    struct Case {
        const char* name;
        // Runs after p.RAW has been put in place, so a fault can replace the file or make it fail.
        std::function<void(sim::SimFiles&)> fault;
        const char* result;
    };
    const Case cases[] = {
        {"a folder of that name",
         [](sim::SimFiles& f) {
             f.files.erase("p.RAW");
             f.folders.insert("p.RAW");
         },
         "Can't read file: Is a directory"},
        {"error from the first byte", [](sim::SimFiles& f) { f.readErrors.insert("p.RAW"); },
         "Can't read file: Input/output error"},
        {"error in the last row", [](sim::SimFiles& f) { f.readErrorAt["p.RAW"] = 30600; },
         "Can't read file: Input/output error"},
        {"there but not to be opened", [](sim::SimFiles& f) { f.unreadable.insert("p.RAW"); },
         "Can't read file: Permission denied"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sim::SimFiles files;
        files.put("p.RAW", rawBytes(30720));
        k.fault(files);
        Picture picture;
        picture.buffer = std::make_unique<PictureBuffer>();
        EXPECT_EQ(readRaw(files, "p.RAW", 240, 128, picture), k.result);
        EXPECT_TRUE(picture.isEmpty);
        // The whole buffer must be 255, so rows read before the error may not remain.
        EXPECT_EQ(std::count(picture.buffer->begin(), picture.buffer->end(), 255), kPictureBytes);
        EXPECT_EQ(files.openInputs, 0);
    }
}

// ---- The menu command ----------------------------------------------------

struct RawCommandCase {
    const char* name;
    // A '|' stands for the key that closes an alert, and marks where the test can stop to look at
    // the screen.
    std::string keys;
    const char* status;  // afterwards; the old picture is 20x10 with 2 planes
    int alerts;
    const char* alert;  // the first alert's text, or nullptr
};

void PrintTo(const RawCommandCase& c, std::ostream* os) {
    *os << c.name;
}

class RawCommand : public ::testing::TestWithParam<RawCommandCase> {};

// Builds a fresh app with a 20x10 picture loaded, so that a cancelled command can be told from a
// failed one. 200 bytes are exactly 20 * 10; full.RAW fits 240x128 and small.raw fits 40x25.
std::unique_ptr<SimApp> holdingPicture() {
    auto s = std::make_unique<SimApp>();
    s->pc.files.put("old.RAW", std::vector<std::uint8_t>(200, 9));
    EXPECT_EQ(importRaw(s->app.pc.files, "old", 20, 10, s->app.picture), "OK");
    s->app.picture.isEmpty = false;
    // Thresholds that a RAW load must keep.
    s->app.levels.activeLevels.thresholds[0] = 20;
    // The map is derived from the thresholds, so it is rebuilt after the change above to keep the
    // two in step.
    buildGrayLevelMap(s->app.levels.grayLevelMap, s->app.levels.activeLevels);
    s->pc.files.put("full.RAW", rawBytes(30720));
    s->pc.files.put("small.raw", rawBytes(1000));
    return s;
}

TEST_P(RawCommand, AsksNameWidthAndHeight) {
    const RawCommandCase& k = GetParam();
    if (k.alert) {
        auto shown = holdingPicture();
        // Typing only the keys before the first '|' makes the command run out of input while the
        // alert is still showing. The exception ends it there, and the screen can be searched for
        // the text. A second app then runs the full key sequence.
        std::string upToAlert = k.keys.substr(0, k.keys.find('|'));
        shown->keys().type(upToAlert);
        EXPECT_THROW(loadRawCommand(shown->app), sim::OutOfKeys);
        EXPECT_TRUE(screenShows(shown->screen(), k.alert)) << k.alert;
    }
    auto s = holdingPicture();
    std::string keys = k.keys;
    std::replace(keys.begin(), keys.end(), '|', ' ');  // any key closes an alert
    s->keys().type(keys);
    loadRawCommand(s->app);
    // A key left over would mean that the command ended sooner than the case intends.
    EXPECT_TRUE(s->keys().queue.empty());
    EXPECT_EQ(statusLine(s->app.picture), k.status);
    // One beep is expected for each alert, which is how they are counted.
    EXPECT_EQ(beeps(s->pc.speaker), k.alerts);
    EXPECT_EQ(s->app.levels.activeLevels.thresholds[0], 20);
    EXPECT_TRUE(s->app.ui.stack.copies.empty());
}

// Esc or an empty name keeps the old 20x10 picture, while a failure in the reader leaves it empty.
// Text that is no number, or 99999, is refused at the prompt and asked for again, with a good
// width kept. Zero passes the prompt and is refused by the reader, so zero_width loses the old
// picture. In size_mismatch the default 240x128 needs 30720 bytes and small.raw has 1000.
INSTANTIATE_TEST_SUITE_P(
    Keys, RawCommand,
    ::testing::Values(
        RawCommandCase{"defaults", "full\r\r\r", " Planes: 2 - Mem: 240x128", 0, nullptr},
        RawCommandCase{"typed_size", "small\r40\r25\r", " Planes: 2 - Mem:  40x 25", 0, nullptr},
        RawCommandCase{"signed_size", "small\r+40\r0025\r", " Planes: 2 - Mem:  40x 25", 0,
                       nullptr},
        RawCommandCase{"bad_width_asked_again", "small\r12a\r|40\r25\r",
                       " Planes: 2 - Mem:  40x 25", 1, "Wrong Picture-width !"},
        RawCommandCase{"blank_width_asked_again", "small\r 40\r|40\r25\r",
                       " Planes: 2 - Mem:  40x 25", 1, "Wrong Picture-width !"},
        RawCommandCase{"bad_height_keeps_width", "small\r40\rx\r|99999\r|25\r",
                       " Planes: 2 - Mem:  40x 25", 2, "Wrong Picture-height !"},
        RawCommandCase{"esc_at_height", "small\r40\r\x1b", " Planes: 2 - Mem:  20x 10", 0, nullptr},
        RawCommandCase{"esc_at_width", "small\r\x1b", " Planes: 2 - Mem:  20x 10", 0, nullptr},
        RawCommandCase{"esc_at_name", "sm\x1b", " Planes: 2 - Mem:  20x 10", 0, nullptr},
        RawCommandCase{"empty_name", "\r", " Planes: 2 - Mem:  20x 10", 0, nullptr},
        RawCommandCase{"size_mismatch", "small\r\r\r|", " Planes: 2 - Mem: Empty   ", 1,
                       "RAW-filesize too small !"},
        RawCommandCase{"missing_file", "none\r1\r1\r|", " Planes: 2 - Mem: Empty   ", 1,
                       "Can't open input file !"},
        RawCommandCase{"zero_width", "small\r0\r25\r|", " Planes: 2 - Mem: Empty   ", 1,
                       "Picture too small !"}),
    NamedByPrint{});

}  // namespace
}  // namespace mv::test
