// The parallel transport at the level of the two link lines.
#include "link/Link.h"
#include "platform/sim/SimPc.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// Checks single bytes on the two link lines: parallelSendByte and parallelReceiveByte run against
// a simulated partner, and the tests compare register writes, bits, status and elapsed ticks.
// LineRig wires the pieces together, and its declaration order matters: lines needs the calculator
// and the clock, context refers to status, port comes from lines and link from port. The link is
// already open when a test gets the rig, so settings changed on lines afterwards act on the bytes
// and not on that opening. Status carries over from one call to the next on the same rig.
struct LineRig {
    sim::SimPc pc;
    sim::SimCalculator calculator;
    sim::SimLinePair lines{calculator, pc.clock};
    LinkStatus status;
    LinkContext context{pc.clock, pc.keys, pc.speaker, status};
    std::unique_ptr<ParallelPort> port = lines.openPort();
    ParallelLink link = openParallelLink(*port);
    LineRig() { calculator.runsReceiver = false; }

    // The data register writes after the three of the opening.
    std::vector<std::uint8_t> writesAfterOpening() const {
        // Needs at least three recorded writes, which the rig's own opening supplies; with fewer,
        // begin() + 3 would pass the end.
        return {lines.dataWrites.begin() + 3, lines.dataWrites.end()};
    }
};

// The writes of one byte: the PC's pull for each bit, its release, three more releases.
std::vector<std::uint8_t> writesFor(const std::vector<int>& bits, std::uint8_t pullForOne,
                                    std::uint8_t pullForZero) {
    std::vector<std::uint8_t> w;
    for (int bit : bits) {
        // Five writes a bit make 40 for a byte; with pulls 2 and 1, the bits 1, 0 begin 2 3 3 3 3
        // 1 3 3 3 3. The casts stay because a braced list in a range-for needs elements of one
        // type.
        for (std::uint8_t v : {bit ? pullForOne : pullForZero, std::uint8_t{3}, std::uint8_t{3},
                               std::uint8_t{3}, std::uint8_t{3}})
            w.push_back(v);
    }
    return w;
}

TEST(LinkParallel, OpeningReleasesBothLinesThreeTimes) {
    LineRig r;
    EXPECT_TRUE(bytesEqual(r.lines.dataWrites, bytesOf({3, 3, 3})));
    EXPECT_TRUE(r.lines.lineAHigh());
    EXPECT_TRUE(r.lines.lineBHigh());
}

TEST(LinkParallel, SendsTheBitsLeastSignificantFirst) {
    LineRig r;
    parallelSendByte(r.link, r.context, 0x09);
    EXPECT_FALSE(r.status.fault);
    // 0x09 is 8 + 1, so bits 0 and 3 are set. Sent from the other end it would read 0 0 0 0 1 0 0
    // 1, so a reversed order cannot pass unnoticed.
    EXPECT_EQ(r.lines.bitsFromPc, (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 0}));
    // A 1 pulls line B (2), a 0 line A (1).
    EXPECT_TRUE(bytesEqual(r.writesAfterOpening(),
                           writesFor({1, 0, 0, 1, 0, 0, 0, 0}, /*one*/ 2, /*zero*/ 1)));
    EXPECT_TRUE(bytesEqual(r.calculator.received, bytesOf({0x09})));
    // A completed send asks the speaker for exactly one delay of 1. Receives and failed sends ask
    // for none, as the tests below check.
    EXPECT_EQ(r.pc.speaker.delays, std::vector<int>{1});
}

TEST(LinkParallel, ReceivesTheBitsLeastSignificantFirst) {
    LineRig r;
    r.calculator.outbox = {0x09};
    EXPECT_EQ(parallelReceiveByte(r.link, r.context), 0x09);
    EXPECT_FALSE(r.status.fault);
    EXPECT_EQ(r.lines.bitsToPc, (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 0}));
    // A 1 is answered on line A (1), a 0 on line B (2).
    EXPECT_TRUE(bytesEqual(r.writesAfterOpening(),
                           writesFor({1, 0, 0, 1, 0, 0, 0, 0}, /*one*/ 1, /*zero*/ 2)));
    EXPECT_TRUE(r.pc.speaker.delays.empty());
}

TEST(LinkParallel, EveryValueTravelsBothWays) {
    // Slow and quick partners, and status bits beside 4 and 5 set or clear.
    for (int reactAfter : {0, 5}) {
        // 0xCF is 0xFF less bits 4 and 5 (0x30), so a comparison of the whole status register
        // instead of those two bits would fail here.
        for (std::uint8_t other : {std::uint8_t{0x00}, std::uint8_t{0xCF}}) {
            SCOPED_TRACE("reactAfter " + std::to_string(reactAfter) + " other " +
                         std::to_string(other));
            LineRig r;
            r.lines.reactAfter = reactAfter;
            r.lines.otherStatusBits = other;
            for (int v = 0; v < 256; ++v) {
                // The two directions carry 255 - v and v, which are never equal because 255 is
                // odd; an echoed byte would show. Alternating them also turns the line round after
                // each byte, 512 bytes on one open link.
                r.calculator.outbox.push_back(static_cast<std::uint8_t>(255 - v));
                EXPECT_EQ(parallelReceiveByte(r.link, r.context), 255 - v);
                parallelSendByte(r.link, r.context, static_cast<std::uint8_t>(v));
            }
            EXPECT_FALSE(r.status.fault);
            ASSERT_EQ(r.calculator.received.size(), 256u);
            for (int v = 0; v < 256; ++v) EXPECT_EQ(r.calculator.received[v], v);
        }
    }
}

TEST(LinkParallel, ABitThatBeginsWithBothLinesLowIsAZeroAnsweredOnLineB) {
    LineRig r;
    // The six 0 bits of 0x09 start with both lines low. The expected writes equal those of a plain
    // receive, so both lines low must be taken as a 0 and answered with 2, never as a 1.
    r.lines.zeroOnBothLines = true;
    r.calculator.outbox = {0x09};
    EXPECT_EQ(parallelReceiveByte(r.link, r.context), 0x09);
    EXPECT_FALSE(r.status.fault);
    EXPECT_TRUE(bytesEqual(r.writesAfterOpening(),
                           writesFor({1, 0, 0, 1, 0, 0, 0, 0}, /*one*/ 1, /*zero*/ 2)));
}

TEST(LinkParallel, APartnerThatNeverAnswersTimesOutAfter50TicksWithLineBStillLow) {
    // Also where the 32-bit count wraps during the wait.
    for (std::uint32_t start : {0u, 0xFFFFFFE0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(start);
        LineRig r;
        r.lines.stallAfterBits = 0;
        r.pc.clock.now = start;
        parallelSendByte(r.link, r.context, 0x09);
        EXPECT_TRUE(r.status.fault);
        EXPECT_EQ(r.status.message, "Timed out !");
        // Unsigned subtraction stays right across the wrap: from 0xFFFFFFE0 a wait of 50 ticks
        // ends at 18, and 18 - 0xFFFFFFE0 is again 50.
        std::uint32_t waited = r.pc.clock.now - start;
        EXPECT_GE(waited, 50u);
        EXPECT_LE(waited, 51u);
        // The single write is the pull for the lowest bit of 0x09, a 1. No release follows a
        // timeout, which is why line B is still low.
        EXPECT_TRUE(bytesEqual(r.writesAfterOpening(), bytesOf({2})));
        EXPECT_FALSE(r.lines.lineBHigh());
        EXPECT_TRUE(r.lines.lineAHigh());
        EXPECT_TRUE(r.pc.speaker.delays.empty());
    }
}

TEST(LinkParallel, NothingToReceiveTimesOutAndGivesZero) {
    LineRig r;
    std::uint32_t start = r.pc.clock.now;
    // Zero is also a valid byte, so only the status tells a caller that nothing came. The receiver
    // waits for the partner's pull before it writes, hence no writes at all.
    EXPECT_EQ(parallelReceiveByte(r.link, r.context), 0);
    EXPECT_EQ(r.status.message, "Timed out !");
    EXPECT_GE(r.pc.clock.now - start, 50u);
    EXPECT_TRUE(r.writesAfterOpening().empty());
}

TEST(LinkParallel, TheClockReadAfterTheWaitDecides) {
    // The answer comes `late` ticks after the wait began; at 50 it is seen, but too late.
    struct Case {
        std::uint32_t late;
        bool timedOut;
    };
    // The limit is 50 ticks: an answer at 49 is the last one accepted, and at 50 the wait has
    // already failed even though the line shows the answer.
    for (Case c : {Case{0, false}, Case{49, false}, Case{50, true}, Case{70, true}}) {
        SCOPED_TRACE(c.late);
        LineRig r;
        r.pc.clock.readsPerTick = 1000000;  // only the partner moves time on
        r.lines.lateFirstReactionTicks = c.late;
        parallelSendByte(r.link, r.context, 0x09);
        EXPECT_EQ(r.status.fault, c.timedOut);
        if (c.timedOut) {
            EXPECT_EQ(r.status.message, "Timed out !");
            EXPECT_FALSE(r.lines.lineAHigh());  // the answer is on the line ...
            EXPECT_TRUE(bytesEqual(r.writesAfterOpening(), bytesOf({2})));  // ... but unused
        } else {
            EXPECT_TRUE(bytesEqual(r.calculator.received, bytesOf({0x09})));
        }
    }
}

TEST(LinkParallel, AWaitingKeyAbortsBeforeTheLinesAreTouched) {
    for (bool sending : {true, false}) {
        SCOPED_TRACE(sending ? "send" : "receive");
        LineRig r;
        // A byte is ready for the receive case, so its zero result comes from the key and not from
        // an empty outbox.
        r.calculator.outbox = {0x55};
        r.pc.keys.type("k");
        if (sending) {
            parallelSendByte(r.link, r.context, 0x09);
        } else {
            EXPECT_EQ(parallelReceiveByte(r.link, r.context), 0);
        }
        EXPECT_TRUE(r.status.fault);
        EXPECT_EQ(r.status.message, "User abort !");
        EXPECT_TRUE(r.writesAfterOpening().empty());
        EXPECT_TRUE(r.pc.speaker.delays.empty());
        // The abort only looks at the key and leaves it queued. Whoever handles the abort has to
        // read it, or the next byte is aborted as well.
        ASSERT_EQ(r.pc.keys.queue.size(), 1u);
        EXPECT_EQ(r.pc.keys.readKey(), 'k');
    }
}

TEST(LinkParallel, AnOperationAfterAFailureRunsInFullAndLeavesTheFaultSet) {
    LineRig r;
    r.pc.keys.type("k");
    parallelSendByte(r.link, r.context, 0x41);
    // Without this read the waiting key would abort the second send too.
    r.pc.keys.readKey();
    parallelSendByte(r.link, r.context, 0x42);
    r.calculator.outbox = {0x43};
    EXPECT_EQ(parallelReceiveByte(r.link, r.context), 0x43);
    EXPECT_TRUE(bytesEqual(r.calculator.received, bytesOf({0x42})));
    // The byte functions neither stop at an earlier fault nor clear it. A caller must check the
    // status itself, and reset it before it can judge a later byte.
    EXPECT_TRUE(r.status.fault);
    EXPECT_EQ(r.status.message, "User abort !");
}

TEST(LinkParallel, ADeviceErrorEndsTheByteAtOnceWithItsReason) {
    struct Case {
        const char* name;
        bool sending;
        bool write;         // the data register refuses, else the status register
        // 17 lands inside the byte, since its writes alone number 40.
        std::size_t after;  // accesses of the byte that still work
    };
    const Case cases[] = {
        {"SendFirstWrite", true, true, 0},        {"SendFirstStatus", true, false, 0},
        {"SendLaterWrite", true, true, 17},       {"SendLaterStatus", true, false, 17},
        {"ReceiveFirstStatus", false, false, 0},  {"ReceiveFirstWrite", false, true, 0},
        {"ReceiveLaterStatus", false, false, 17}, {"ReceiveLaterWrite", false, true, 17},
    };
    const std::string refusal = "LPT1 (/dev/parport0): cannot read the status lines (I/O)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineRig r;
        r.pc.clock.readsPerTick = 1000000;  // a wait run to its end would show as 50 ticks
        r.calculator.outbox = {0xA5};
        (c.write ? r.lines.writeRefusal : r.lines.statusRefusal) = refusal;
        // The threshold counts accesses since the lines were created, so those of the opening are
        // added in; with after = 0 the byte's first access is already in the failing range.
        r.lines.failFromAccess = r.lines.accesses + c.after;
        std::uint32_t start = r.pc.clock.now;
        if (c.sending) {
            parallelSendByte(r.link, r.context, 0x5A);
        } else {
            EXPECT_EQ(parallelReceiveByte(r.link, r.context), 0);
        }
        EXPECT_TRUE(r.status.fault);
        EXPECT_FALSE(r.status.abortedByKey);
        EXPECT_EQ(r.status.message, refusal);
        // The first refused access is the last one: no waiting on a dead device.
        EXPECT_EQ(r.lines.refusals, 1u);
        EXPECT_LT(r.pc.clock.now - start, 1u);
        EXPECT_TRUE(r.pc.speaker.delays.empty());
        EXPECT_TRUE(r.calculator.received.empty());
    }
}

TEST(LinkParallel, AReleaseRefusedAtOpeningEndsTheFirstByteOnly) {
    LineRig r;
    r.lines.writeRefusal = "LPT1 (/dev/parport0): cannot set the data lines (I/O)";
    r.lines.failFromAccess = r.lines.accesses;
    // The rig's own link opened without error, so a second one is opened on the same port to meet
    // the refusal.
    ParallelLink link = openParallelLink(*r.port);
    EXPECT_EQ(r.lines.refusals, 1u);  // the two releases after the refused one are not tried
    // The device works again from here, so the fault below can only come from the error the link
    // kept from its opening.
    r.lines.writeRefusal.reset();

    std::size_t accesses = r.lines.accesses;
    parallelSendByte(link, r.context, 0x41);
    EXPECT_TRUE(r.status.fault);
    EXPECT_EQ(r.status.message, "LPT1 (/dev/parport0): cannot set the data lines (I/O)");
    // The kept error is reported without touching the port.
    EXPECT_EQ(r.lines.accesses, accesses);

    // Assigned in place because the context refers to this object. The next send succeeds, which
    // shows that the kept error is handed out once and then dropped.
    r.status = LinkStatus{};
    parallelSendByte(link, r.context, 0x42);
    EXPECT_FALSE(r.status.fault);
    EXPECT_TRUE(bytesEqual(r.calculator.received, bytesOf({0x42})));
}

}  // namespace
}  // namespace mv::test
