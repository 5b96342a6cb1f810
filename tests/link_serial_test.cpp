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

TEST(LinkSerial, ClosingPutsTheLineSettingsBack) {
    SerialRig r;
    EXPECT_EQ(r.line.restores, 0);
    closeSerialLink(r.link);
    EXPECT_EQ(r.line.restores, 1);
}

}  // namespace
}  // namespace mv::test
