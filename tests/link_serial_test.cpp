// The serial transport: the receive ring, its limit and the waits.
#include "link/Link.h"
#include "platform/sim/SimPc.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

struct SerialRig {
    sim::SimPc pc;
    sim::SimCalculator calculator;
    sim::SimSerialLine line{calculator, pc.clock};
    LinkStatus status;
    LinkContext context{pc.clock, pc.keys, pc.speaker, status};
    std::unique_ptr<SerialPort> port = line.openPort();
    SerialLink link{*port};
    SerialRig() {
        pc.clock.readsPerTick = 1000000;  // time moves only while the link sleeps
        calculator.runsReceiver = false;
    }
};

TEST(LinkSerialRing, BothSidesPassThroughAll1025PositionsAndWrap) {
    ReceiveRing ring;
    for (int i = 0; i < 2 * 1025 + 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(ring.writePos(), i % 1025);
        ring.put(static_cast<std::uint8_t>(i * 7));
        EXPECT_EQ(ring.heldCount(), 1);
        ASSERT_EQ(ring.readPos(), i % 1025);
        EXPECT_EQ(ring.take(), static_cast<std::uint8_t>(i * 7));
        EXPECT_EQ(ring.heldCount(), 0);
    }
}

TEST(LinkSerialRing, HoldsAtMost1024AndLeavesTheRestInTheDevice) {
    SerialRig r;
    for (int i = 0; i < 1030; ++i) r.line.held.push_back(static_cast<std::uint8_t>(i));
    takeIntoReceiveRing(r.link);
    EXPECT_EQ(r.link.receiveRing.heldCount(), 1024);
    EXPECT_FALSE(r.link.receiveRing.hasRoom());
    EXPECT_EQ(r.line.held.size(), 6u);
    takeIntoReceiveRing(r.link);
    EXPECT_EQ(r.line.held.size(), 6u);  // still full: nothing more is taken

    // Reading one makes room for one; the order is kept across the limit.
    EXPECT_EQ(serialReceiveByte(r.link, r.context), 0);
    EXPECT_EQ(r.link.receiveRing.heldCount(), 1023);
    takeIntoReceiveRing(r.link);
    EXPECT_EQ(r.link.receiveRing.heldCount(), 1024);
    EXPECT_EQ(r.line.held.size(), 5u);
    for (int i = 1; i < 1030; ++i) ASSERT_EQ(serialReceiveByte(r.link, r.context), i % 256);
    EXPECT_FALSE(r.status.fault);
    EXPECT_EQ(r.link.receiveRing.heldCount(), 0);
}

TEST(LinkSerial, ReceiveWaitsFor48TicksAsleep) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> arrival;  // tick after the start at which a byte comes
        bool timedOut;
    };
    const Case cases[] = {
        {"NothingComes", std::nullopt, true}, {"ComesAtOnce", 0, false},
        {"ComesHalfWay", 24, false},          {"ComesInTheLastTick", 47, false},
        {"ComesAtTheDeadline", 48, true},
    };
    for (std::uint32_t start : {1000u, 0xFFFFFFF0u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(start));
            SerialRig r;
            r.pc.clock.now = start;
            if (c.arrival) r.line.arriveAt(start + *c.arrival, 0x5A);
            std::uint8_t got = serialReceiveByte(r.link, r.context);
            std::uint32_t waited = r.pc.clock.now - start;
            EXPECT_EQ(r.status.fault, c.timedOut);
            if (c.timedOut) {
                EXPECT_EQ(r.status.message, "Timed out !");
                EXPECT_GE(waited, 48u);
                EXPECT_LE(waited, 49u);
                // A byte that came at the deadline is kept for the next receive.
                EXPECT_EQ(r.link.receiveRing.heldCount(), c.arrival ? 1 : 0);
            } else {
                EXPECT_EQ(got, 0x5A);
                EXPECT_EQ(waited, *c.arrival);
            }
            // The wait sleeps rather than polls: a handful of looks, not thousands.
            EXPECT_LT(r.pc.clock.reads, 20u);
        }
    }
}

TEST(LinkSerial, ATransmitterThatStaysBusyTimesOutWithoutWriting) {
    SerialRig r;
    r.line.transmitterStuck = true;
    std::uint32_t start = r.pc.clock.now;
    serialSendByte(r.link, r.context, 0x09);
    EXPECT_TRUE(r.status.fault);
    EXPECT_EQ(r.status.message, "Timed out !");
    EXPECT_GE(r.pc.clock.now - start, 48u);
    EXPECT_TRUE(r.calculator.received.empty());
    EXPECT_LT(r.pc.clock.reads, 20u);
}

TEST(LinkSerial, AWriteTheDeviceRefusesReportsItsReason) {
    SerialRig r;
    r.line.transmitRefusal = "COM2 (/dev/ttyUSB0): Input/output error";
    serialSendByte(r.link, r.context, 0x09);
    EXPECT_TRUE(r.status.fault);
    EXPECT_EQ(r.status.message, "COM2 (/dev/ttyUSB0): Input/output error");
}

TEST(LinkSerial, KeysDoNotStopIt) {
    SerialRig r;
    r.pc.keys.type("k");
    serialSendByte(r.link, r.context, 0x09);
    r.line.held.push_back(0x77);
    EXPECT_EQ(serialReceiveByte(r.link, r.context), 0x77);
    EXPECT_FALSE(r.status.fault);
    EXPECT_TRUE(bytesEqual(r.calculator.received, bytesOf({0x09})));
    EXPECT_EQ(r.pc.keys.queue.size(), 1u);
}

TEST(LinkSerial, AnOperationAfterAFailureRunsInFullAndLeavesTheFaultSet) {
    SerialRig r;
    serialReceiveByte(r.link, r.context);
    ASSERT_TRUE(r.status.fault);
    serialSendByte(r.link, r.context, 0x42);
    r.line.held.push_back(0x43);
    EXPECT_EQ(serialReceiveByte(r.link, r.context), 0x43);
    EXPECT_TRUE(bytesEqual(r.calculator.received, bytesOf({0x42})));
    EXPECT_TRUE(r.status.fault);
    EXPECT_EQ(r.status.message, "Timed out !");
}

TEST(LinkSerial, ClosingPutsTheLineSettingsBackAndSaysWhenTheDeviceRefused) {
    SerialRig r;
    EXPECT_EQ(r.line.restores, 0);
    EXPECT_EQ(closeSerialLink(r.link), std::nullopt);
    EXPECT_EQ(r.line.restores, 1);

    SerialRig refusing;
    refusing.line.restoreRefusal = "COM1 (/dev/ttyS0): line settings not put back (I/O)";
    EXPECT_EQ(closeSerialLink(refusing.link), refusing.line.restoreRefusal);
    EXPECT_EQ(refusing.line.restores, 1);
}

// ---- When the line is free -------------------------------------------------------

TEST(LinkSerialLineTime, EachByteAddsItsLineTimeExactly) {
    // A byte is 182065/9600000 of a tick; 1,920,000 bytes are exactly 36,413 ticks.
    struct Case {
        std::uint32_t bytes;
        std::uint32_t freeAfter;  // whole ticks from the start
    };
    const Case cases[] = {
        {1, 0},       {52, 0},          {53, 1},          {960, 18},        {3840, 72},
        {11535, 218}, {1919999, 36412}, {1920000, 36413}, {1920001, 36413},
    };
    for (std::uint32_t start : {100u, 0xFFFFFF00u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.bytes) + " bytes from " + std::to_string(start));
            LineTime line;
            for (std::uint32_t i = 0; i < c.bytes; ++i) line.byteHandedOn(start);
            EXPECT_EQ(line.waitStart(start), start + c.freeAfter);
            // Once that tick has come, the wait counts from now.
            EXPECT_EQ(line.waitStart(start + c.freeAfter + 5), start + c.freeAfter + 5);
        }
    }
}

TEST(LinkSerialLineTime, AByteAfterAPauseStartsFromNow) {
    LineTime line;
    EXPECT_EQ(line.waitStart(40), 40u);  // nothing handed on: free
    for (int i = 0; i < 960; ++i) line.byteHandedOn(40);
    EXPECT_EQ(line.waitStart(40), 58u);  // 40 + 18.2065
    // Handed on while the line is still busy: it goes out after the others.
    for (int i = 0; i < 960; ++i) line.byteHandedOn(50);
    EXPECT_EQ(line.waitStart(50), 76u);  // 40 + 36.413
    // Handed on after the line went quiet: from the tick it was handed on.
    for (int i = 0; i < 960; ++i) line.byteHandedOn(200);
    EXPECT_EQ(line.waitStart(200), 218u);
}

TEST(LinkSerial, TheReplyWaitCountsFromWhenThePlaneCanHaveLeftTheLine) {
    // A device that takes a whole plane at once: its 3,840 bytes leave the line
    // 72.8 ticks later, and the calculator answers only then.
    struct Case {
        std::uint32_t arrival;  // ticks after the plane was handed on
        bool timedOut;
    };
    for (Case c : {Case{73, false}, Case{100, false}, Case{119, false}, Case{120, true}}) {
        SCOPED_TRACE(c.arrival);
        SerialRig r;
        r.pc.clock.now = 5000;
        for (int i = 0; i < 3840; ++i) serialSendByte(r.link, r.context, 0x33);
        ASSERT_FALSE(r.status.fault);
        std::uint32_t handedOn = r.pc.clock.now;
        r.line.arriveAt(handedOn + c.arrival, 0x01);
        serialReceiveByte(r.link, r.context);
        EXPECT_EQ(r.status.fault, c.timedOut);
        if (c.timedOut) {
            EXPECT_EQ(r.status.message, "Timed out !");
            EXPECT_EQ(r.pc.clock.now - handedOn, 72u + 48u);
        } else {
            EXPECT_EQ(r.pc.clock.now - handedOn, c.arrival);
        }
    }
}

}  // namespace
}  // namespace mv::test
