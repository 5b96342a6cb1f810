/*
 * Checks the BMP import at three levels: readBmp on files built in memory, readBmp on the files of
 * the BMP Suite, and the menu command with scripted keys. Most tests describe a picture in a
 * BmpLayout, turn it into bytes with makeBmp, sometimes damage those bytes at a header offset, and
 * load them through Reader. The result text, the whole pixel buffer, the size and the levels are
 * then compared. A failed read must leave the buffer white and the size and levels as they were,
 * so Reader starts with values that show any change.
 */
#include <filesystem>
#include <functional>

#include "import/Import.h"
#include "import/Readers.h"
#include "tests/import_fixtures.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// A picture and its levels, read into without the rest of the program.
struct Reader {
    sim::SimFiles files;
    Picture picture;
    Levels levels;
    // The starting values are marks. Gray 7 shows a buffer that was not cleared to 255, and the
    // 9x9 size and four levels show whether a failed load touched them.
    Reader() {
        picture.buffer = std::make_unique<PictureBuffer>();
        picture.buffer->fill(7);
        picture.width = 9;
        picture.height = 9;
        selectDefaultLevels(picture, levels, 4);
    }
    // Stores the bytes as p.BMP, replacing an earlier one, and reads them. Tests that need the
    // file absent or faulty call readBmp themselves.
    ResultText load(const std::vector<std::uint8_t>& bytes) {
        files.put("p.BMP", bytes);
        return readBmp(files, "p.BMP", picture, levels);
    }
    std::uint8_t at(int column, int row) const {
        return (*picture.buffer)[static_cast<std::size_t>(row * kPictureColumns + column)];
    }
};

// The whole buffer: the expected grays inside width x height, 255 elsewhere.
::testing::AssertionResult bufferHolds(const Picture& p, int width, int height,
                                       const std::function<int(int, int)>& gray) {
    // The whole buffer is compared and not just the picture, so stray writes to the right of it or
    // below it are found. The gray function is called only for positions inside the picture.
    for (int r = 0; r < kPictureRows; ++r) {
        for (int c = 0; c < kPictureColumns; ++c) {
            int want = c < width && r < height ? gray(c, r) : 255;
            int got = (*p.buffer)[static_cast<std::size_t>(r * kPictureColumns + c)];
            if (got != want)
                return ::testing::AssertionFailure()
                       << "pixel (" << c << "," << r << ") is " << got << ", expected " << want;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult allWhite(const Picture& p) {
    // With a size of 0 x 0 every position counts as outside, so the function passed here is never
    // called.
    return bufferHolds(p, 0, 0, [](int, int) { return 255; });
}

// Colours that differ from index to index, in the order blue, green, red, fourth byte: index 3 is
// 3, 252, 120, 0. Entries from 256 on wrap around and repeat the first ones.
std::vector<Colour> rainbow(int count) {
    std::vector<Colour> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 40 % 256), 0});
    return colours;
}

// A picture that uses the full palette of its depth. The indices run row by row from the top, and
// the c / 3 term keeps a row from being a plain repeat, so a shifted pixel shows.
BmpLayout patterned(int bitsPerPixel, int width, int height) {
    BmpLayout s;
    s.width = width;
    s.height = height;
    s.bitsPerPixel = bitsPerPixel;
    int n = 1 << bitsPerPixel;
    s.colours = rainbow(n);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) s.indices.push_back((c * 7 + r * 3 + c / 3) % n);
    return s;
}

// ---- Bit depths and row padding ------------------------------------------

struct DepthCase {
    // levelCount is what the load must select: 2 for 1 bit, 4 for 2 bits and 7 for 4 or 8 bits.
    int bitsPerPixel, width, height, levelCount;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.bitsPerPixel << " bits " << c.width << "x" << c.height;
}

class BmpDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(BmpDepth, LoadsEveryPixelAndSelectsTheLevelsOfItsDepth) {
    const DepthCase& d = GetParam();
    Reader reader;
    reader.levels.activeLevels.thresholds[0] = 3;  // a moved threshold the load must discard
    BmpLayout s = patterned(d.bitsPerPixel, d.width, d.height);
    ASSERT_EQ(reader.load(makeBmp(s)), "OK");
    // The expected gray comes from the layout's own indices, where row 0 is the top row, so this
    // also checks that the rows stored from the bottom up are turned over.
    EXPECT_TRUE(bufferHolds(reader.picture, d.width, d.height, [&](int c, int r) {
        return grayOf(s.colours[static_cast<std::size_t>(s.indices[r * d.width + c])]);
    }));
    EXPECT_EQ(reader.picture.width, d.width);
    EXPECT_EQ(reader.picture.height, d.height);
    EXPECT_EQ(reader.picture.levelCount, d.levelCount);
    // The thresholds must be the defaults again, so the 3 set above may not survive a successful
    // load.
    EXPECT_EQ(reader.levels.activeLevels.thresholds, defaultLevelTable(d.levelCount).thresholds);
    EXPECT_EQ(reader.levels.activeLevels.count, d.levelCount);
    // The file must be closed again after the read.
    EXPECT_EQ(reader.files.openInputs, 0);
}

// The widths vary the padding to 4-byte rows: 33 pixels of 1 bit take 8 bytes, 3 pixels of 8 bits
// take 4, and 240 pixels of 8 bits need no padding. 240x128 fills the whole buffer.
INSTANTIATE_TEST_SUITE_P(AllDepths, BmpDepth,
                         ::testing::Values(DepthCase{1, 13, 3, 2}, DepthCase{1, 100, 50, 2},
                                           DepthCase{1, 33, 2, 2}, DepthCase{1, 240, 128, 2},
                                           DepthCase{2, 7, 3, 4}, DepthCase{2, 17, 2, 4},
                                           DepthCase{4, 10, 4, 7}, DepthCase{4, 1, 1, 7},
                                           DepthCase{4, 9, 5, 7}, DepthCase{8, 3, 5, 7},
                                           DepthCase{8, 1, 128, 7}, DepthCase{8, 240, 128, 7},
                                           DepthCase{8, 127, 64, 7}),
                         NamedByPrint{});

// ---- The colour-to-gray rule ---------------------------------------------

struct GrayCase {
    Colour colour;
    int gray;
};

// The gray is the sum of the three colours divided by 3 and rounded down, except that a result of
// 1 becomes 2. So 1,1,2 gives 4 / 3 = 1 and then 2, 254,0,0 gives 84, and black stays 0. The
// fourth byte takes no part, as 0,0,0,255 shows. The expected values are written out instead of
// being taken from grayOf.
TEST(BmpColourToGray, MeanOfBlueGreenRedWithOneMovedToTwo) {
    const GrayCase cases[] = {
        {{1, 1, 2, 0}, 2},       {{255, 255, 254, 0}, 254}, {{0, 0, 3, 0}, 2},
        {{3, 0, 0, 0}, 2},       {{1, 1, 1, 0}, 2},         {{0, 1, 2, 0}, 2},
        {{0, 0, 5, 0}, 2},       {{2, 2, 2, 0}, 2},         {{0, 0, 6, 0}, 2},
        {{0, 0, 9, 0}, 3},       {{0, 0, 0, 255}, 0},       {{255, 255, 255, 255}, 255},
        {{200, 100, 0, 7}, 100}, {{255, 255, 0, 0}, 170},   {{254, 0, 0, 1}, 84},
    };
    for (const GrayCase& g : cases) {
        SCOPED_TRACE(::testing::Message() << "colour " << int(g.colour.blue) << ","
                                          << int(g.colour.green) << "," << int(g.colour.red));
        Reader reader;
        BmpLayout s;
        s.width = 2;
        s.bitsPerPixel = 1;
        // Entry 0 is black and entry 1 is the colour under test, so the pixel in column 1 carries
        // the result.
        s.colours = {{0, 0, 0, 0}, g.colour};
        s.indices = {0, 1};
        ASSERT_EQ(reader.load(makeBmp(s)), "OK");
        EXPECT_EQ(reader.at(0, 0), 0);
        EXPECT_EQ(reader.at(1, 0), g.gray);
    }
}

// ---- Colours used --------------------------------------------------------

struct ColoursCase {
    const char* name;
    // A function, so that each case can build its file and then change single header fields in it.
    std::function<std::vector<std::uint8_t>()> file;
    const char* result;
    std::vector<int> firstRow;  // grays of row 0 on "OK"
};

// The colours-used field, at offset 46, sets how many entries are read; 0 stands for the full
// palette of the depth. A count above 256 is accepted only when the pixels really begin after such
// a table, and even then 256 entries are used.
TEST(BmpColoursUsed, TableLengthFollowsTheField) {
    auto grays = [](const std::vector<Colour>& colours, std::initializer_list<int> indices) {
        std::vector<int> out;
        for (int i : indices) out.push_back(grayOf(colours[static_cast<std::size_t>(i)]));
        return out;
    };
    std::vector<Colour> sixteen = rainbow(16);
    std::vector<Colour> two = {{10, 10, 10, 0}, {90, 90, 90, 0}};
    std::vector<Colour> three = {{30, 30, 30, 0}, {60, 60, 60, 0}, {90, 90, 90, 0}};
    const ColoursCase cases[] = {
        {"0 with 4 bits reads 16 entries",
         [&] {
             // Index 15 is the last of the 16 entries, so reading fewer would turn that pixel into
             // the fixed gray.
             BmpLayout s;
             s.width = 3, s.bitsPerPixel = 4, s.colours = sixteen, s.indices = {15, 8, 0};
             auto b = makeBmp(s);
             put32(b, 46, 0);
             return b;
         },
         "OK", grays(sixteen, {15, 8, 0})},
        {"0 with 1 bit reads 2 entries",
         [&] {
             BmpLayout s;
             s.width = 3, s.bitsPerPixel = 1, s.colours = two, s.indices = {1, 0, 1};
             auto b = makeBmp(s);
             put32(b, 46, 0);
             return b;
         },
         "OK", grays(two, {1, 0, 1})},
        // Reading 256 entries here would run off the end of the file.
        {"2 with 8 bits reads only 2 entries",
         [&] {
             BmpLayout s;
             s.width = 3, s.bitsPerPixel = 8, s.colours = two, s.indices = {1, 1, 0};
             return makeBmp(s);
         },
         "OK", grays(two, {1, 1, 0})},
        {"an index beyond the table takes the fixed gray",
         [&] {
             BmpLayout s;
             // Three colours leave the 2-bit index 3 without an entry. Such a pixel is no error;
             // it gets kMissingColourGray.
             s.width = 4, s.bitsPerPixel = 2, s.colours = three, s.indices = {3, 2, 1, 0};
             return makeBmp(s);
         },
         "OK",
         {kMissingColourGray, 90, 60, 30}},
        {"257 with an ordinary layout is refused",
         [&] {
             BmpLayout s;
             s.width = 2, s.bitsPerPixel = 8, s.colours = rainbow(256), s.indices = {0, 1};
             auto b = makeBmp(s);
             // A table of 257 entries would end at 54 + 1028 = 1082, but the file has its pixels
             // at 54 + 1024 = 1078.
             put32(b, 46, 257);
             return b;
         },
         "Too many colors !",
         {}},
        {"0xFFFFFFFF is refused",
         [&] {
             BmpLayout s;
             s.width = 2, s.bitsPerPixel = 8, s.colours = two, s.indices = {0, 1};
             auto b = makeBmp(s);
             put32(b, 46, 0xFFFFFFFFu);
             return b;
         },
         "Too many colors !",
         {}},
        {"300 laid out before the pixels: the first 256 are used",
         [&] {
             BmpLayout s;
             // Here the table itself has 300 entries and the pixels follow it, so the large count
             // agrees with the layout.
             s.width = 3, s.bitsPerPixel = 8, s.colours = rainbow(300), s.indices = {255, 0, 7};
             return makeBmp(s);
         },
         "OK", grays(rainbow(300), {255, 0, 7})},
    };
    for (const ColoursCase& k : cases) {
        SCOPED_TRACE(k.name);
        Reader reader;
        ResultText result = reader.load(k.file());
        EXPECT_EQ(result, k.result);
        // Refused files have no expected grays.
        if (result != "OK") continue;
        for (std::size_t c = 0; c < k.firstRow.size(); ++c)
            EXPECT_EQ(reader.at(static_cast<int>(c), 0), k.firstRow[c]) << "column " << c;
    }
}

// ---- Failures, each in its place in the order of the checks -------------

using Mutation = std::function<void(std::vector<std::uint8_t>&)>;

// One way to damage a good file, with the message it must lead to.
struct Fault {
    const char* result;
    Mutation apply;
};

// Cuts the file to n bytes; the std::min keeps resize from lengthening one that is already
// shorter.
Mutation truncateTo(std::size_t n) {
    return [n](std::vector<std::uint8_t>& b) { b.resize(std::min(b.size(), n)); };
}
// The setters capture by value, because the mutation runs long after this call has returned.
Mutation set16(std::size_t at, std::uint32_t v) {
    return [=](std::vector<std::uint8_t>& b) { put16(b, at, v); };
}
Mutation set32(std::size_t at, std::uint32_t v) {
    return [=](std::vector<std::uint8_t>& b) { put32(b, at, v); };
}

// A file that carries fault k and every fault checked after it, but none
// checked before it: so each case fails with its own text only if the checks
// run in this order.
TEST(BmpFailures, EachTextInItsCheckOrder) {
    // The order of this table is the order of the checks, so a new check must be entered at its
    // own place. Offsets 18 and 22 hold width and height, 26 the planes, 28 the bits per pixel, 30
    // the compression and 46 the colours used. The cut to 54 + 16 - 1 bytes leaves the four-entry
    // colour table one byte short.
    const Fault faults[] = {
        {"File doesn't exist !", nullptr},
        {"File too small !", truncateTo(53)},
        {"Not a BMP !", [](std::vector<std::uint8_t>& b) { b[1] = 'N'; }},
        {"Old BMP header not supported !", set32(14, 12)},
        {"Too many colors !", set32(46, 257)},
        {"Too many bits per pixel !", set16(28, 16)},
        {"Too many bit planes !", set16(26, 2)},
        {"Compressed BMP not supported !", set32(30, 1)},
        {"Zero bits per pixel !", set16(28, 0)},
        {"Picture too big !", set32(18, 241)},
        {"Picture too big !", set32(22, 129)},
        {"Top-down BMP not supported !", set32(22, static_cast<std::uint32_t>(-2))},
        {"Picture too small !", set32(18, 0)},
        {"Picture too small !", set32(22, 0)},
        {"Picture too small !", set32(18, static_cast<std::uint32_t>(-3))},
        {"Not a valid BMP !", truncateTo(54 + 4 * 4 - 1)},
        {"Unknown Format", set16(28, 3)},
    };
    BmpLayout good;
    good.width = 3;
    good.height = 2;
    good.colours = rainbow(4);
    good.indices = {0, 1, 2, 3, 2, 1};
    const int count = static_cast<int>(std::size(faults));
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(::testing::Message() << "fault " << k << ": " << faults[k].result);
        std::vector<std::uint8_t> bytes = makeBmp(good);
        // Faults go in from the last to k, so where several write the same field the one nearest
        // to k wins: with k = 5 the depth is set to 3, then 0, then 16. Fault 0 has no mutation
        // and is skipped by the max with 1.
        for (int j = count - 1; j >= std::max(k, 1); --j) faults[j].apply(bytes);
        Reader reader;
        // Two levels and a threshold of 99 differ both from Reader's start and from the defaults,
        // so the checks below notice a failed read that resets the levels.
        selectDefaultLevels(reader.picture, reader.levels, 2);
        reader.levels.activeLevels.thresholds[0] = 99;
        // For fault 0 the file is not stored at all, which is what makes it missing.
        if (k > 0) reader.files.put("p.BMP", bytes);
        EXPECT_EQ(readBmp(reader.files, "p.BMP", reader.picture, reader.levels), faults[k].result);
        // The pixels are cleared even when the file cannot be opened, while the size and the
        // levels keep their old values.
        EXPECT_TRUE(allWhite(reader.picture));
        EXPECT_EQ(reader.picture.levelCount, 2);
        EXPECT_EQ(reader.levels.activeLevels.thresholds[0], 99);
        EXPECT_EQ(reader.picture.width, 9);
        EXPECT_EQ(reader.picture.height, 9);
        EXPECT_EQ(reader.files.openInputs, 0);
    }
}

// At these depths a pixel can lie across two bytes. The picture has a single pixel that would
// still fit in one byte, and the depth must be refused all the same.
TEST(BmpFailures, StraddlingDepthsAreUnknownFormatInTheFirstRow) {
    for (int depth : {3, 5, 6, 7}) {
        SCOPED_TRACE(depth);
        Reader reader;
        BmpLayout s = patterned(8, 1, 1);
        auto b = makeBmp(s);
        put16(b, 28, static_cast<std::uint32_t>(depth));
        // A count of 2 stays well within the 256 entries the file holds, so neither the count nor
        // the length of the table can fail first.
        put32(b, 46, 2);
        EXPECT_EQ(reader.load(b), "Unknown Format");
    }
}

// A refused read is the command's message, not the end of the program, and
// the rows read before it are not left behind.
TEST(BmpFailures, RefusedReadsAndSeeksAreReported) {
    struct Case {
        const char* name;
        std::function<void(sim::SimFiles&)> fault;
        BmpLayout layout;
        const char* result;
    };
    // The file has 1078 + 30720 = 31798 bytes, so an error at 20000 comes after 78 whole rows of
    // pixels.
    BmpLayout large = patterned(8, 240, 128);
    BmpLayout farTable = patterned(8, 4, 4);
    farTable.headerSize = 5000;  // the colour table lies beyond the first block
    const Case cases[] = {
        {"error from the first byte", [](sim::SimFiles& f) { f.readErrors.insert("p.BMP"); }, large,
         "Can't read file: Input/output error"},
        {"error inside the pixels", [](sim::SimFiles& f) { f.readErrorAt["p.BMP"] = 20000; }, large,
         "Can't read file: Input/output error"},
        {"a folder of that name",
         [](sim::SimFiles& f) {
             f.files.erase("p.BMP");
             f.folders.insert("p.BMP");
         },
         large, "Can't read file: Is a directory"},
        {"seek refused", [](sim::SimFiles& f) { f.seekErrors.insert("p.BMP"); }, farTable,
         "Can't read file: cannot move the read position"},
        {"there but not to be opened", [](sim::SimFiles& f) { f.unreadable.insert("p.BMP"); },
         large, "Can't read file: Permission denied"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Reader reader;
        reader.files.put("p.BMP", makeBmp(k.layout));
        // Applied after the file is stored, because the folder case has to take the file away
        // again.
        k.fault(reader.files);
        EXPECT_EQ(readBmp(reader.files, "p.BMP", reader.picture, reader.levels), k.result);
        EXPECT_TRUE(allWhite(reader.picture));
        // Four is the count Reader starts with; 8-bit files would have selected 7 if they had
        // loaded.
        EXPECT_EQ(reader.picture.levelCount, 4);
        EXPECT_EQ(reader.files.openInputs, 0);
    }
}

// Without a fault the file with the 5000-byte header loads, so the refused seek above fails
// because of the seek and not because of the unusual header.
TEST(BmpFailures, TheSameFileLoadsWithoutTheFault) {
    BmpLayout farTable = patterned(8, 4, 4);
    farTable.headerSize = 5000;
    Reader reader;
    ASSERT_EQ(reader.load(makeBmp(farTable)), "OK");
    EXPECT_TRUE(bufferHolds(reader.picture, 4, 4, [&](int c, int r) {
        return grayOf(farTable.colours[static_cast<std::size_t>(farTable.indices[r * 4 + c])]);
    }));
}

// ---- Missing pixels ------------------------------------------------------

TEST(BmpMissingPixels, ReadAsIndexZero) {
    std::vector<Colour> colours = {{50, 50, 50, 0}, {200, 200, 200, 0}};
    BmpLayout s;
    s.width = 4;
    s.height = 3;
    s.colours = colours;
    // The stored pixels all have index 1, gray 200. Any pixel that shows 50 was therefore filled
    // in as index 0.
    s.indices = std::vector<int>(12, 1);
    // Two colours of 4 bytes follow the 54 header bytes, so the pixels begin at 62.
    const std::size_t pixelOffset = 54 + 8;
    struct Case {
        const char* name;
        Mutation cut;
        std::function<int(int, int)> gray;
    };
    // In the first case six pixel bytes remain. The first four are the bottom row, r == 2, and the
    // other two are columns 0 and 1 of the row above it. An offset beyond the end leaves no pixel
    // bytes, and the load still gives "OK".
    const Case cases[] = {
        {"file cut in the second file row", truncateTo(pixelOffset + 4 + 2),
         [](int c, int r) { return r == 2 || (r == 1 && c < 2) ? 200 : 50; }},
        {"pixel offset past the end", set32(10, 10000), [](int, int) { return 50; }},
        {"pixel offset 0xFFFFFFFF", set32(10, 0xFFFFFFFFu), [](int, int) { return 50; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto bytes = makeBmp(s);
        k.cut(bytes);
        Reader reader;
        ASSERT_EQ(reader.load(bytes), "OK");
        EXPECT_TRUE(bufferHolds(reader.picture, 4, 3, k.gray));
    }
}

// ---- Headers longer than 40 bytes ---------------------------------------

TEST(BmpHeaderSize, ColourTableStartsAfterTheWholeHeader) {
    // The header size counts from byte 14, so the colour table starts at 14 + headerSize, which is
    // 54 for the usual 40 bytes.
    for (std::uint32_t headerSize : {40u, 52u, 56u, 64u, 108u, 124u, 200u}) {
        SCOPED_TRACE(headerSize);
        BmpLayout s = patterned(4, 5, 3);
        s.headerSize = headerSize;
        auto bytes = makeBmp(s);
        // Whatever the longer header holds must not be taken for colours.
        for (std::size_t i = 54; i < 14 + headerSize; ++i) bytes[i] = 0x77;
        Reader reader;
        ASSERT_EQ(reader.load(bytes), "OK");
        EXPECT_TRUE(bufferHolds(reader.picture, 5, 3, [&](int c, int r) {
            return grayOf(s.colours[static_cast<std::size_t>(s.indices[r * 5 + c])]);
        }));
    }
}

TEST(BmpReading, TakesTheFileInBlocks) {
    Reader reader;
    auto bytes = makeBmp(patterned(8, 240, 128));
    // The count below says something only if the load went through to the last row.
    ASSERT_EQ(reader.load(bytes), "OK");
    // About 32 KB; a read per byte or per pixel would take thousands.
    EXPECT_LE(reader.files.readCalls, 16u);
}

// ---- The conformance suite -----------------------------------------------

struct SuiteHeader {
    // Stays false, with the other fields at 0, when the bytes are too few or do not begin with
    // "BM".
    bool valid = false;
    std::uint32_t pixelOffset = 0, headerSize = 0, compression = 0, coloursUsed = 0;
    std::int32_t width = 0, height = 0;
    int bitsPerPixel = 0;
};

// Reads the header fields apart from the importer, so the suite test can tell by itself which
// files ought to load.
SuiteHeader parseHeader(const std::vector<std::uint8_t>& b) {
    auto u = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        // The bytes are little-endian, so the highest one is taken first: F0 00 gives 0x00F0, or
        // 240.
        for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
        return v;
    };
    SuiteHeader h;
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return h;
    h.valid = true;
    h.pixelOffset = u(10, 4);
    h.headerSize = u(14, 4);
    h.width = static_cast<std::int32_t>(u(18, 4));
    // The cast to a signed type matters: a top-down file stores a negative height, and without the
    // cast it would look like a huge positive one.
    h.height = static_cast<std::int32_t>(u(22, 4));
    h.bitsPerPixel = static_cast<int>(u(28, 2));
    h.compression = u(30, 4);
    h.coloursUsed = u(46, 4);
    return h;
}

// The picture a file holds, decoded byte by byte from the rows' positions,
// without the bit reader.
PictureBuffer decodeIndependently(const std::vector<std::uint8_t>& b, const SuiteHeader& h) {
    // Meant only for files the importer accepted. The loops rely on a size that fits the buffer
    // and on a complete colour table, and neither is checked here.
    PictureBuffer out;
    out.fill(255);
    // A count of 0 means the full palette, such as 16 entries for 4 bits; larger tables are
    // limited to the 256 entries an 8-bit index can reach.
    std::size_t colours = h.coloursUsed == 0 ? std::size_t{1} << h.bitsPerPixel : h.coloursUsed;
    colours = std::min<std::size_t>(colours, 256);
    std::vector<int> gray(colours);
    for (std::size_t i = 0; i < colours; ++i) {
        const std::uint8_t* e = &b[14 + h.headerSize + 4 * i];
        gray[i] = grayOf({e[0], e[1], e[2], e[3]});
    }
    // Rows are rounded up to whole 32-bit units: 33 pixels of 1 bit give (33 + 31) / 32 * 4 = 8
    // bytes.
    std::size_t stride = (static_cast<std::size_t>(h.width) * h.bitsPerPixel + 31) / 32 * 4;
    for (int r = 0; r < h.height; ++r) {
        for (int c = 0; c < h.width; ++c) {
            std::size_t bit = static_cast<std::size_t>(c) * h.bitsPerPixel;
            // The file stores the bottom row first, so picture row r is found h.height - 1 - r
            // rows after the pixel offset.
            std::size_t at = h.pixelOffset + (h.height - 1 - r) * stride + bit / 8;
            // Pixels beyond the end of the file count as index 0, as the importer treats them.
            int byte = at < b.size() ? b[at] : 0;
            // The leftmost pixel sits in the highest bits. For 2 bits and column 1, bit is 2, the
            // shift is 8 - 2 - 2 = 4 and the mask is 3.
            int index = (byte >> (8 - h.bitsPerPixel - bit % 8)) & ((1 << h.bitsPerPixel) - 1);
            out[static_cast<std::size_t>(r * kPictureColumns + c)] = static_cast<std::uint8_t>(
                static_cast<std::size_t>(index) < colours ? gray[static_cast<std::size_t>(index)]
                                                          : kMissingColourGray);
        }
    }
    return out;
}

std::vector<std::string> suiteFiles() {
    std::vector<std::string> paths;
    // The suite sorts its files into good, questionable and bad ones by these folders.
    for (const char* folder : {"g", "q", "b"})
        for (const auto& e :
             std::filesystem::directory_iterator(std::string(MV_BMPSUITE) + "/" + folder))
            paths.push_back(e.path().string());
    // Directory order is unspecified, and sorting keeps the sequence of the test the same on each
    // run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(BmpSuite, EveryFileLoadsRightOrGivesAKnownMessage) {
    // Nearly the texts of the failure test above, but without "File doesn't exist !", because
    // Reader stores each file before it is read.
    const std::vector<std::string> messages = {"File too small !",
                                               "Not a BMP !",
                                               "Old BMP header not supported !",
                                               "Too many colors !",
                                               "Too many bits per pixel !",
                                               "Too many bit planes !",
                                               "Compressed BMP not supported !",
                                               "Zero bits per pixel !",
                                               "Picture too big !",
                                               "Top-down BMP not supported !",
                                               "Picture too small !",
                                               "Not a valid BMP !",
                                               "Unknown Format"};
    std::vector<std::string> paths = suiteFiles();
    // Stops the test when the suite is not where it is expected, since an empty list would pass
    // the loop without checking anything.
    ASSERT_GT(paths.size(), 80u);
    int loaded = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::vector<std::uint8_t> bytes = readHostFile(path);
        SuiteHeader h = parseHeader(bytes);
        // Top-down files (negative height) are refused on purpose.
        bool readable = h.valid && h.headerSize >= 40 && h.compression == 0 && h.height > 0 &&
                        (h.bitsPerPixel == 1 || h.bitsPerPixel == 2 || h.bitsPerPixel == 4 ||
                         h.bitsPerPixel == 8);
        // Files from the bad folder may load or be refused. The others have to load whenever their
        // header describes a supported form.
        bool goodOrQuestionable = path.find("/b/") == std::string::npos;
        Reader reader;
        ResultText result = reader.load(bytes);
        if (readable && goodOrQuestionable) {
            EXPECT_EQ(result, "OK");
        }
        if (result == "OK") {
            ++loaded;
            // An accepted file must have a supported header in any folder. The test stops here
            // otherwise, because decodeIndependently relies on that.
            ASSERT_TRUE(readable);
            EXPECT_TRUE(bytesEqual(std::vector<std::uint8_t>(reader.picture.buffer->begin(),
                                                             reader.picture.buffer->end()),
                                   [&] {
                                       PictureBuffer want = decodeIndependently(bytes, h);
                                       return std::vector<std::uint8_t>(want.begin(), want.end());
                                   }()));
            EXPECT_EQ(reader.picture.width, h.width);
            EXPECT_EQ(reader.picture.height, h.height);
        } else {
            EXPECT_NE(std::find(messages.begin(), messages.end(), result), messages.end())
                << result;
            // A refused file must leave no pixels behind, wherever in the read it failed.
            EXPECT_TRUE(allWhite(reader.picture));
        }
        EXPECT_EQ(reader.files.openInputs, 0);
    }
    // A lower limit on the successes, so that an importer refusing most files cannot pass.
    EXPECT_GE(loaded, 25);
}

TEST(BmpSuite, KnownOutcomes) {
    struct Case {
        const char* file;
        const char* result;
        int levelCount;
    };
    // Where the load is refused, the 4 is the level count Reader started with. Files with several
    // oddities also fix which message wins: b/reallybig.bmp is refused for its depth before its
    // size is looked at.
    const Case cases[] = {
        {"g/pal1.bmp", "OK", 2},
        {"g/pal4gs.bmp", "OK", 7},
        {"q/pal2.bmp", "OK", 4},
        {"g/pal8v5.bmp", "OK", 7},
        {"q/pal8oversizepal.bmp", "OK", 7},
        {"b/pal8badindex.bmp", "OK", 7},
        {"b/shortfile.bmp", "OK", 2},
        {"g/pal8os2.bmp", "Old BMP header not supported !", 4},
        {"g/pal8rle.bmp", "Compressed BMP not supported !", 4},
        {"g/pal4rle.bmp", "Compressed BMP not supported !", 4},
        {"g/pal8topdown.bmp", "Top-down BMP not supported !", 4},
        {"g/rgb24.bmp", "Too many bits per pixel !", 4},
        {"q/rgb24jpeg.bmp", "Compressed BMP not supported !", 4},
        {"b/badwidth.bmp", "Picture too small !", 4},
        {"b/badpalettesize.bmp", "Too many colors !", 4},
        {"b/badplanes.bmp", "Too many bit planes !", 4},
        {"b/badbitcount.bmp", "Too many bits per pixel !", 4},
        {"b/reallybig.bmp", "Too many bits per pixel !", 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        Reader reader;
        EXPECT_EQ(reader.load(readHostFile(std::string(MV_BMPSUITE) + "/" + k.file)), k.result);
        EXPECT_EQ(reader.picture.levelCount, k.levelCount);
    }
    // pal1: black and white only.
    Reader bw;
    ASSERT_EQ(bw.load(readHostFile(std::string(MV_BMPSUITE) + "/g/pal1.bmp")), "OK");
    // The loop takes in the white area around the picture, which is 255 as well.
    for (std::uint8_t g : *bw.picture.buffer) ASSERT_TRUE(g == 0 || g == 255) << int(g);
}

// The same picture in several layouts: plain, every optional field zero,
// 108-, 124- and 64-byte headers, a gap before the pixels, 300 colours.
TEST(BmpSuite, OnePictureInEveryLayoutGivesTheSameGrays) {
    Reader reference;
    ASSERT_EQ(reference.load(readHostFile(std::string(MV_BMPSUITE) + "/g/pal8.bmp")), "OK");
    for (const char* file :
         {"g/pal8-0.bmp", "g/pal8v4.bmp", "g/pal8v5.bmp", "q/pal8os2v2.bmp", "q/pal8os2v2-sz.bmp",
          "q/pal8os2v2-40sz.bmp", "q/pal8offs.bmp", "q/pal8oversizepal.bmp"}) {
        SCOPED_TRACE(file);
        Reader reader;
        ASSERT_EQ(reader.load(readHostFile(std::string(MV_BMPSUITE) + "/" + file)), "OK");
        // Whole buffers are compared, so the white area has to match too and with it the extent of
        // the picture.
        EXPECT_TRUE(*reader.picture.buffer == *reference.picture.buffer);
    }
}

// ---- The menu command ----------------------------------------------------

struct BmpCommandCase {
    const char* name;
    std::string keys;
    bool loaded;         // a picture is held afterwards
    const char* status;  // the status line afterwards
    const char* alert;   // the alert text shown, or nullptr
};

void PrintTo(const BmpCommandCase& c, std::ostream* os) {
    *os << c.name;
}

class BmpCommand : public ::testing::TestWithParam<BmpCommandCase> {};

// A started program holding a 20x10 1-bit picture, with a few files beside it.
std::unique_ptr<SimApp> holdingOldPicture() {
    // Returned by pointer, so the program object stays at one address while its owner changes.
    auto s = std::make_unique<SimApp>();
    s->pc.files.put("old.BMP", makeBmp(patterned(1, 20, 10)));
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(importBmp(s->app.pc.files, "old", s->app.picture, s->app.levels), "OK");
    // The import does not set this flag; in the program the file command does so after "OK".
    s->app.picture.isEmpty = false;
    s->pc.files.put("pic.BMP", makeBmp(patterned(8, 5, 3)));
    s->pc.files.put("low.bmp", makeBmp(patterned(2, 7, 2)));
    // Eight bytes with the right signature: too short for the 54 header bytes, so the length is
    // what gets it refused.
    s->pc.files.put("bad.BMP", std::string("BM short"));
    return s;
}

TEST_P(BmpCommand, RunsTheFileCommandShape) {
    const BmpCommandCase& k = GetParam();
    std::string keys = k.keys;
    // Failing cases run twice. This first run has no key for the alert, so the command throws
    // while the alert is still visible.
    if (k.alert) {
        // Up to the alert only: it stays on the screen, waiting for a key.
        auto shown = holdingOldPicture();
        shown->keys().type(k.keys);
        EXPECT_THROW(loadBmpCommand(shown->app), sim::OutOfKeys);
        EXPECT_TRUE(screenShows(shown->screen(), "ERROR: Reading BMP-file"));
        EXPECT_TRUE(screenShows(shown->screen(), k.alert));
        EXPECT_EQ(beeps(shown->pc.speaker), 1);
        // In the second run the space closes the alert, and the command can return.
        keys += " ";
    }
    // A fresh program, because the one above was left in the middle of its command.
    auto s = holdingOldPicture();
    s->keys().type(keys);
    loadBmpCommand(s->app);
    // No key may be left over, which shows that the command asked for exactly the input the case
    // gives.
    EXPECT_TRUE(s->keys().queue.empty());
    EXPECT_EQ(s->app.picture.isEmpty, !k.loaded);
    EXPECT_EQ(statusLine(s->app.picture), k.status);
    // Saved screen areas must all have been put back, on success, cancel and failure alike.
    EXPECT_TRUE(s->app.ui.stack.copies.empty());
}

// The planes in the status line follow the level count: 2, 4 and 7 levels show as 1, 2 and 3.
// After a failed load the size reads "Empty" but the count stays at 1, since the levels of the old
// picture were not touched. Cancelling keeps the old picture and its 20x10 size.
INSTANTIATE_TEST_SUITE_P(
    Keys, BmpCommand,
    ::testing::Values(
        BmpCommandCase{"typed_name", "pic\r", true, " Planes: 3 - Mem:   5x  3", nullptr},
        BmpCommandCase{"lower_case_extension", "low\r", true, " Planes: 2 - Mem:   7x  2", nullptr},
        BmpCommandCase{"esc_keeps_old", "pi\x1b", true, " Planes: 1 - Mem:  20x 10", nullptr},
        BmpCommandCase{"empty_keeps_old", "\r", true, " Planes: 1 - Mem:  20x 10", nullptr},
        BmpCommandCase{"missing_file", "nothere\r", false, " Planes: 1 - Mem: Empty   ",
                       "File doesn't exist !"},
        BmpCommandCase{"short_file", "bad\r", false, " Planes: 1 - Mem: Empty   ",
                       "File too small !"}),
    NamedByPrint{});

}  // namespace
}  // namespace mv::test
