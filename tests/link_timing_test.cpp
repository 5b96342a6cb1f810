// The tick clock and its deadlines.
#include "link/Link.h"
#include "platform/real/RealClock.h"
#include "platform/sim/SimCore.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// Ticks are 32-bit and wrap, so a plain now >= deadline fails. At 0xFFFFFFFF a deadline of 0x10 is
// still 17 ticks ahead. With the two swapped it passed 17 ticks ago.
TEST(LinkTiming, DeadlinesAreComparedAcrossTheWrap) {
    struct Case {
        std::uint32_t now, deadline;
        bool reached;
    };
    for (Case c : {Case{10, 10, true}, Case{9, 10, false}, Case{11, 10, true},
                   Case{0xFFFFFFFF, 0x00000010, false}, Case{0x00000010, 0xFFFFFFFF, true},
                   Case{0x00000000, 0xFFFFFFFF, true}}) {
        SCOPED_TRACE(std::to_string(c.now) + " vs " + std::to_string(c.deadline));
        EXPECT_EQ(tickReached(c.now, c.deadline), c.reached);
    }
}

// A deadline reached or passed gives 0, not a negative wait. 48 ticks are 2,636.4 ms, rounded up
// to 2,637 so that a sleep does not end before the tick.
TEST(LinkTiming, MsUntilCoversTheWholeTicksAndNoMore) {
    EXPECT_EQ(msUntil(5, 5), 0);
    EXPECT_EQ(msUntil(6, 5), 0);
    EXPECT_EQ(msUntil(0, 48), 2637);
    EXPECT_EQ(msUntil(0xFFFFFFF8u, 40), 2637);  // 48 ticks across the wrap
    for (std::uint32_t ticks = 1; ticks <= 60; ++ticks) {
        SCOPED_TRACE(ticks);
        int ms = msUntil(100, 100 + ticks);
        EXPECT_GE(ms * kTicksPerSecond / 1000.0, ticks);
        // Together the two bounds pin the smallest sufficient value: one millisecond less would
        // fall short of the deadline.
        EXPECT_LT((ms - 1) * kTicksPerSecond / 1000.0, ticks);
    }
}

TEST(LinkTiming, RealTicksFromNanosecondsAreExact) {
    struct Case {
        std::uint64_t ns;
        std::uint32_t ticks;
    };
    const Case cases[] = {
        {0, 0},
        {54925438, 0},  // one tick is 54,925,438.7 ns
        {54925439, 1},
        {1000000000, 18},
        {10000000000, 182},
        {3600000000000, 65543},            // an hour: 65,543.4 ticks
        {86400000000000, 1573041},         // a day
        {315360000000000000, 1446634544},  // ten years: 5,741,601,840 ticks, modulo 2^32
        {315360000000000000 + 54925439, 1446634545},
    };
    // Ten years fall exactly on a tick, so a result rounded slightly down would show as one tick
    // too few.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(real::ticksFromNanoseconds(c.ns), c.ticks);
    }
}

}  // namespace
}  // namespace mv::test
