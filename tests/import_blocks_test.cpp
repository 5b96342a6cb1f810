/*
 * Checks that BlockReader, which fetches a file in blocks, gives the same bytes as a plain file
 * would. The first test runs scripts of seeks and reads around the multiples of 4096 and the end
 * of the file, and follows the expected position beside the reader. The second makes one read fail
 * and checks that the reader stays failed.
 */
#include "import/FileReading.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

struct Step {
    enum Kind { kSeek, kRead, kNext } kind;
    std::uint64_t value;  // the position, or the count
};

struct BlockCase {
    const char* name;
    std::vector<Step> steps;
};

// Every step's bytes equal those of the file at the position a plain file
// would be at, wherever the blocks happen to begin and end.
TEST(BlockReader, BytesAreTheFilesWhereverItSeeks) {
    const std::size_t size = 10000;
    std::vector<std::uint8_t> data(size);
    // The i / 256 term shifts the pattern every 256 bytes. Without it, data 4096 bytes away would
    // look the same and a wrong block would pass; with it, such bytes differ by 16.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
    using S = Step;
    const BlockCase cases[] = {
        {"back inside the block", {{S::kRead, 10}, {S::kSeek, 5}, {S::kRead, 10}}},
        {"to the block's end", {{S::kRead, 1}, {S::kSeek, 4096}, {S::kRead, 10}}},
        {"one past the block's end", {{S::kRead, 1}, {S::kSeek, 4097}, {S::kRead, 10}}},
        {"just before the block's end", {{S::kRead, 1}, {S::kSeek, 4095}, {S::kRead, 3}}},
        {"across blocks", {{S::kRead, 5000}, {S::kNext, 0}, {S::kRead, 4000}}},
        {"back to an earlier block", {{S::kRead, 8192}, {S::kSeek, 4095}, {S::kRead, 3}}},
        {"over the end", {{S::kSeek, 9000}, {S::kRead, 2000}, {S::kNext, 0}}},
        {"past the end", {{S::kSeek, 20000}, {S::kRead, 1}, {S::kNext, 0}}},
        {"back after the end",
         {{S::kSeek, 9990}, {S::kRead, 4096}, {S::kSeek, 100}, {S::kRead, 10}}},
        {"byte by byte", {{S::kSeek, 4094}, {S::kNext, 0}, {S::kNext, 0}, {S::kNext, 0}}},
    };
    for (const BlockCase& k : cases) {
        SCOPED_TRACE(k.name);
        sim::SimFiles files;
        files.put("f", data);
        auto file = files.openRead("f");
        BlockReader reader(*file);
        std::uint64_t pos = 0;
        for (const Step& step : k.steps) {
            if (step.kind == Step::kSeek) {
                // A seek past the end succeeds too; only the reads after it come back empty.
                ASSERT_TRUE(reader.seek(step.value));
                pos = step.value;
                continue;
            }
            std::size_t n = step.kind == Step::kNext ? 1 : static_cast<std::size_t>(step.value);
            std::vector<std::uint8_t> got(n);
            std::size_t count = 0;
            if (step.kind == Step::kNext) {
                count = reader.next(got[0]) ? 1 : 0;
            } else {
                count = reader.read(got.data(), n);
            }
            // The start is held at the file size, or size - from would wrap for position 20000.
            // Reading 2000 bytes at 9000 wants 1000, and the step after it wants none.
            std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(pos, size));
            std::size_t want = std::min(n, size - from);
            // Cut to the count delivered, so a short read shows up as a difference in length.
            got.resize(count);
            EXPECT_TRUE(bytesEqual(got, {data.begin() + from, data.begin() + from + want}))
                << "at " << pos;
            pos += count;
        }
        // Running into the end of the file is not a failure.
        EXPECT_FALSE(reader.failure());
    }
}

TEST(BlockReader, AFailureSticks) {
    sim::SimFiles files;
    files.put("f", std::vector<std::uint8_t>(10000, 3));
    files.readErrorAt["f"] = 5000;
    auto file = files.openRead("f");
    BlockReader reader(*file);
    std::vector<std::uint8_t> got(6000);
    EXPECT_EQ(reader.read(got.data(), 4096), 4096u);
    EXPECT_FALSE(reader.failure());
    // The ten bytes wanted lie before the bad position 5000, but the read gives none of them,
    // since they are fetched together with the block that reaches across it.
    EXPECT_EQ(reader.read(got.data(), 10), 0u);
    EXPECT_EQ(reader.failure().value_or(""), "Input/output error");
    // Even position 0, which was read without trouble before, is refused once a failure is
    // recorded.
    EXPECT_FALSE(reader.seek(0));
    std::uint8_t b = 0;
    EXPECT_FALSE(reader.next(b));
}

}  // namespace
}  // namespace mv::test
