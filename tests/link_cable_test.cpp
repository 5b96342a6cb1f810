// The library cables (SilverLink, emulator link) on the simulated PC: pieces,
// waits, keys and refusals of the cable transport, and the cable names.
#include "link/Link.h"
#include "tests/link_support.h"

namespace mv::test {
namespace {

// Sends the same seven-level picture with three piece sizes: single bytes, 32 bytes, and 4096,
// which is more than a whole plane. The calculator has to receive the same stream each time.
TEST(CableTransport, EveryPieceFitsTheCableAndTheStreamIsWhole) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{32}, std::size_t{4096}}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        LinkRig r(Cable::library);
        r.library.piece = piece;
        r.loadPicture(7);
        EXPECT_EQ(sendPictureOfApp(r.s.app).text, "OK");
        EXPECT_TRUE(bytesEqual(r.calculator.received, completeStream(r.s.app, 7)));
        std::size_t total = 0;
        for (std::size_t n : r.library.pieces) {
            EXPECT_LE(n, piece);
            total += n;
        }
        // Three planes of 3840 bytes are 11520; the other 15 bytes are sent around them.
        EXPECT_EQ(total, 11535u);
        // Bytes wait only until a piece is full or an answer is due: a 3840-byte
        // plane in 32-byte pieces is 120 sends, not one per byte.
        if (piece == 32) {
            // 11535 bytes need at least 361 pieces of 32, so the limit leaves room for a few short
            // pieces sent early because an answer is due.
            EXPECT_LT(r.library.pieces.size(), 400u);
        }
        // The transport never waits on the cable longer than a slice, so a key shows soon.
        for (int ms : r.library.waitsMs) EXPECT_LE(ms, kCableSliceMs);
    }
}

TEST(CableTransport, APieceTheCableDidNotTakeIsSentAgainWhole) {
    LinkRig r(Cable::library);
    r.loadPicture(4);
    r.library.waitingSends = 5;
    EXPECT_EQ(sendPictureOfApp(r.s.app).text, "OK");
    // Comparing the whole stream catches both a piece that was lost and one that was sent twice.
    EXPECT_TRUE(bytesEqual(r.calculator.received, completeStream(r.s.app, 4)));
}

TEST(CableTransport, ACableThatTakesNothingTimesOutOnTheTickClock) {
    LinkRig r(Cable::library);
    r.loadPicture(2);
    r.library.full = true;
    // The wait is measured on the simulated clock, so the test itself need not last that long.
    std::uint32_t before = r.s.pc.clock.now;
    TransferResult result = sendPictureOfApp(r.s.app);
    EXPECT_EQ(result.text, "Timed out !");
    EXPECT_EQ(result.outcome, TransferOutcome::failed);
    std::uint32_t waited = r.s.pc.clock.now - before;
    EXPECT_GE(waited, kCableWaitTicks);
    // One tick more is allowed, but not less than the full wait.
    EXPECT_LE(waited, kCableWaitTicks + 1);
    EXPECT_TRUE(r.calculator.received.empty());
    // The cable is closed exactly once after a failure too.
    EXPECT_EQ(r.library.closes, 1);
}

TEST(CableTransport, AWaitingKeyEndsTheTransferAndStaysWaiting) {
    struct Case {
        const char* name;
        std::size_t keyAtByte;  // 0: before the first byte
        std::size_t stallAfter;
        std::size_t received;
    };
    // A stallAfter of 100000 is beyond the 11535 bytes of the stream, so the calculator never
    // falls silent there. In the last case the key comes at byte 3955, 100 bytes into the second
    // plane, yet 7695 bytes arrive, because that plane was already leaving as one piece.
    const Case cases[] = {
        {"BeforeTheFirstByte", 0, 100000, 0},
        {"WhileTheCalculatorIsSilent", 4, 4, 4},
        {"InTheSecondPlane", 4 + 1 + 4 + 1 + 3840 + 4 + 1 + 100, 100000,
         4 + 1 + 4 + 1 + 3840 + 4 + 1 + 3840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig r(Cable::library);
        // Large enough for a whole plane in one piece; the 7695 of the last case depends on it.
        r.library.piece = 4096;
        r.loadPicture(7);
        r.calculator.stallAfter = c.stallAfter;
        if (c.keyAtByte == 0) r.s.keys().type("q");
        // Presses the key from inside the transfer, at the moment the calculator gets the given
        // byte. The references to c and r stay valid because the transfer ends within this round
        // of the loop.
        r.calculator.onByteFromPc = [&](std::size_t n) {
            if (n == c.keyAtByte) r.s.keys().type("q");
        };
        TransferResult result = sendPictureOfApp(r.s.app);
        EXPECT_EQ(result.text, "User abort !");
        EXPECT_EQ(result.outcome, TransferOutcome::userAbort);
        EXPECT_TRUE(r.s.app.link.abortedByKey);
        // The abort only notices the key and leaves it in the queue for whoever reads keys next.
        EXPECT_EQ(r.s.keys().queue.size(), 1u);
        // Nothing after the piece that was leaving when the key came.
        EXPECT_EQ(r.calculator.received.size(), c.received);
        EXPECT_EQ(r.library.closes, 1);
    }
}

TEST(CableTransport, TheCablesOwnFailureEndsTheTransferWithItsText) {
    struct Case {
        const char* name;
        std::function<void(sim::SimCableLink&)> setUp;
        std::size_t received;
    };
    // A refused send lets nothing through. A refused receive shows at the first answer, when 4
    // bytes have already gone out.
    const Case cases[] = {
        {"Send", [](sim::SimCableLink& l) { l.sendRefusal = "USB1: the cable went away"; }, 0},
        {"Receive", [](sim::SimCableLink& l) { l.receiveRefusal = "USB1: the cable went away"; },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig r(Cable::library);
        r.loadPicture(4);
        c.setUp(r.library);
        TransferResult result = sendPictureOfApp(r.s.app);
        EXPECT_EQ(result.text, "USB1: the cable went away");
        EXPECT_EQ(result.outcome, TransferOutcome::failed);
        // A cable failure must not look like an abort by the user, which sets this flag.
        EXPECT_FALSE(r.s.app.link.abortedByKey);
        EXPECT_EQ(r.calculator.received.size(), c.received);
        EXPECT_EQ(r.library.closes, 1);
    }
}

TEST(CableTransport, ACableThatCannotBeOpenedShowsWhyInTheAlert) {
    LinkRig r(Cable::library);
    r.loadPicture(4);
    r.s.app.settings.portCode = kEmulatorPortCode;
    // Replaces the rig's own cable: the open gives no cable, only a text, and the alert has to
    // show that text unchanged.
    r.s.pc.ports.connect = [](std::uint8_t) {
        PortOpen none;
        none.error = "Emulator: no emulator linked; start it with its virtual link first";
        return none;
    };
    r.s.keys().enter();
    ASSERT_TRUE(runsOutOfKeys([&r] { displayOnCalculatorCommand(r.s.app); }));
    EXPECT_TRUE(screenShows(r.s.screen(), "ERROR: Communicating with TI-92"));
    EXPECT_TRUE(screenShows(r.s.screen(),
                            "Emulator: no emulator linked; start it with its virtual link first"));
    EXPECT_TRUE(r.calculator.received.empty());
}

TEST(PortNames, EveryCodeHasANameThatLeadsBackToIt) {
    // Codes 0 to 3 are LPT, 4 to 7 COM, 8 the emulator and 9 to 12 USB; -1 marks a name that must
    // be refused. Case does not matter, but the name must be complete: "emu", "usb" and "usb1 "
    // with its trailing blank lead nowhere.
    const std::pair<const char*, int> names[] = {
        {"LPT1", 0}, {"lpt4", 3},  {"COM1", 4},  {"com4", 7},   {"emulator", 8}, {"Emulator", 8},
        {"usb1", 9}, {"USB2", 10}, {"usb4", 12}, {"usb5", -1},  {"usb0", -1},    {"usb", -1},
        {"", -1},    {"emu", -1},  {"com5", -1}, {"usb1 ", -1},
    };
    for (const auto& [name, code] : names) {
        SCOPED_TRACE(name);
        std::optional<std::uint8_t> found = portCodeNamed(name);
        if (code < 0) {
            EXPECT_FALSE(found.has_value());
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, code);
        }
    }
    // Goes up to the last code by its constant, so a port added later is checked too. A name that
    // is not found gives an empty optional, which equals no code.
    for (int code = 0; code <= kLastPortCode; ++code) {
        EXPECT_EQ(portCodeNamed(portName(static_cast<std::uint8_t>(code))), code);
    }
}

}  // namespace
}  // namespace mv::test
