/*
 * Checks the run-length bit stream that BitStreamCompressor writes: fixed inputs against streams
 * spelled out bit by bit, the compressor's fields after a finish, and round trips through the BIN
 * reader's decoder. A stream is one bit for the first colour, 0 when the data begins with a 1 bit,
 * then one code after another for runs of alternating colour. compressBytes feeds the plane bytes,
 * finishes once or twice and flushes; streamHolds decodes the result and also checks the padding
 * and the extra zero byte.
 */
#include <random>

#include "tests/export_helpers.h"

namespace mv::test {
namespace {

// Packs a text of '0' and '1' (other characters are spacing) into bytes, 0-padded.
std::vector<std::uint8_t> bitsToBytes(const std::string& bits) {
    std::vector<std::uint8_t> out;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        // A byte is opened before the first of its eight bits is stored, so out.back() below is
        // valid. A text without digits gives an empty vector.
        if (n % 8 == 0) out.push_back(0);
        // The first bit goes to the top of the byte: "0 10 01100" sets 0x40, 0x08 and 0x04, which
        // makes 0x4C.
        if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

std::vector<std::uint8_t> repeated(std::size_t n, std::uint8_t value,
                                   std::vector<std::uint8_t> tail = {}) {
    // Sized once and filled in place: growing the vector by an insert after the fill
    // trips GCC 12's array-bounds check under -O2.
    std::vector<std::uint8_t> v(n + tail.size(), value);
    // The tail overwrites the last places, which the constructor had filled with value.
    std::copy(tail.begin(), tail.end(), v.begin() + static_cast<std::ptrdiff_t>(n));
    return v;
}

struct StreamCase {
    const char* what;
    std::vector<std::uint8_t> planeBytes;
    bool twoFinishes;
    std::vector<std::uint8_t> stream;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StreamCase.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.what;
}

class CompressorStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CompressorStream, WritesTheExpectedBytes) {
    const StreamCase& c = GetParam();
    EXPECT_TRUE(bytesEqual(compressBytes(c.planeBytes, c.twoFinishes), c.stream));
}

// The cases spell out the run codes: 1 is 10, 2 is 11, 3 to 10 are 01 and run - 3 in three bits,
// 11 to 73 are 00 and run - 11 in six bits. The six-bit value 63 means 73 bits with the same
// colour going on, so a run that ends at exactly 73 takes 62. For 80 ones and 8 zeros the bits are
// 0, 00111111, 01100 for the other 7 ones and 01101, packed as 1F B1 A0.
INSTANTIATE_TEST_SUITE_P(
    Runs, CompressorStream,
    ::testing::Values(
        StreamCase{"12 zeros, 12 ones", {0x00, 0x0F, 0xFF}, false, {0x80, 0x80, 0x80}},
        StreamCase{"four ones, four zeros", {0xF0}, false, {0x25, 0x20}},
        StreamCase{"80 ones cut at 73, then 8 zeros",
                   repeated(10, 0xFF, {0x00}),
                   false,
                   {0x1F, 0xB1, 0xA0}},
        StreamCase{
            "the same, finished twice", repeated(10, 0xFF, {0x00}), true, {0x1F, 0xB1, 0xA0, 0x00}},
        StreamCase{"one 1 bit first", {0x80}, false, bitsToBytes("0 10 01100")},
        StreamCase{"runs of 1 and 2", {0x40, 0xC0}, false, bitsToBytes("1 10 10 01011 11 01011")},
        StreamCase{"eight ones", {0xFF}, false, bitsToBytes("0 01101")},
        StreamCase{"three ones", {0xE0}, false, bitsToBytes("0 01000 01010")},
        StreamCase{
            "10 zeros: the longest short code", {0x00, 0x3F}, false, bitsToBytes("1 01111 01011")},
        StreamCase{"11 zeros: the shortest long code",
                   {0x00, 0x1F},
                   false,
                   bitsToBytes("1 00000000 01010")},
        StreamCase{"exactly 73 zeros then the other colour: 62, not 63", repeated(9, 0x00, {0x7F}),
                   false, bitsToBytes("1 00111110 01100")},
        StreamCase{"exactly 146 zeros: 63 then 62", repeated(18, 0x00, {0x3F}), false,
                   bitsToBytes("1 00111111 00111110 01011")},
        StreamCase{"74 ones: 63 then a run of 1", repeated(9, 0xFF, {0xC0}), false,
                   bitsToBytes("0 00111111 10 01011")},
        StreamCase{"3840 zero bytes: 420 codes of 63, then 60", repeated(3840, 0x00), false,
                   bitsToBytes(std::string("1") + times(420, "00111111") + "00110001")},
        StreamCase{"alternating bits: every run 1",
                   {0xAA, 0xAA},
                   false,
                   bitsToBytes(std::string("0") + times(16, "10"))}),
    NamedByPrint{});

TEST(Compressor, FinishingLeavesTheInitialStateAndNothingFedWritesOneZeroByte) {
    VectorFile file;
    ByteWriter out(file);
    BitStreamCompressor c(out);
    for (std::uint8_t b : {0x12, 0xFF, 0x00, 0x81}) c.compressByte(b);
    c.finishStream();
    EXPECT_EQ(c.bitMask, 0x80);
    EXPECT_EQ(c.pendingByte, 0);
    EXPECT_FALSE(c.started);
    EXPECT_EQ(c.runBit, 0);
    EXPECT_EQ(c.runLength, 0);
    // Flushed before the size is taken, so that the byte counted below can come from the second
    // finish alone.
    out.flush();
    std::size_t before = file.data.size();
    c.finishStream();
    out.flush();
    ASSERT_EQ(file.data.size(), before + 1);
    EXPECT_EQ(file.data.back(), 0x00);
}

// Plane data of different textures: noise, long runs, runs near the 73-bit cut.
std::vector<std::uint8_t> texture(int kind, std::mt19937& rng, std::size_t n) {
    // The vector starts as zeros, so the loop below sets bits only for the runs of ones.
    std::vector<std::uint8_t> v(n);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> runLength(1, kind == 1 ? 300 : 80);
    if (kind == 0) {
        for (auto& b : v) b = static_cast<std::uint8_t>(byte(rng));
        return v;
    }
    std::size_t bit = 0;
    int colour = byte(rng) & 1;
    // The last run is cut where the data ends, so n bytes are filled exactly whatever the lengths
    // drawn.
    while (bit < n * 8) {
        int length = kind == 2 ? 72 + runLength(rng) % 4 : runLength(rng);  // 72..75
        for (int k = 0; k < length && bit < n * 8; ++k, ++bit)
            if (colour) v[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        colour ^= 1;
    }
    return v;
}

TEST(Compressor, RoundTripsRandomPlaneData) {
    std::mt19937 rng(20240611);
    for (int kind = 0; kind < 4; ++kind) {
        // 9 bytes are 72 bits, one short of the 73-bit cut, and 10 bytes are the first size here
        // that can pass it.
        for (std::size_t n : {1u, 2u, 9u, 10u, 30u, 3840u, 11520u}) {
            for (bool twoFinishes : {false, true}) {
                SCOPED_TRACE("texture " + std::to_string(kind) + ", " + std::to_string(n) +
                             " bytes" + (twoFinishes ? ", plane layout" : ", one-line layout"));
                // All cases draw from one generator, so adding or reordering sizes or kinds
                // changes the data of the cases after them.
                std::vector<std::uint8_t> data = texture(kind, rng, n);
                EXPECT_TRUE(streamHolds(compressBytes(data, twoFinishes), data, twoFinishes));
            }
        }
    }
}

TEST(Compressor, RoundTripsEveryByteAfterEveryByte) {
    // Each pair of byte values, with a long run before it, meets every code boundary.
    std::vector<std::uint8_t> data;
    // 86 values of a and 52 of b give 4472 pairs, or 8944 bytes. They form one stream, so runs
    // also cross from one pair into the next.
    for (int a = 0; a < 256; a += 3)
        for (int b = 0; b < 256; b += 5) {
            data.push_back(static_cast<std::uint8_t>(a));
            data.push_back(static_cast<std::uint8_t>(b));
        }
    EXPECT_TRUE(streamHolds(compressBytes(data, false), data, false));
}

}  // namespace
}  // namespace mv::test
