// The picture transfer over both cables with the simulated calculator, and the
// menu command around it.
#include <algorithm>
#include <functional>

#include "link/Link.h"
#include "tests/link_support.h"

namespace mv::test {
namespace {

// ---- Complete transfers -------------------------------------------------------

struct CompleteCase {
    // Selects the port to plug in, and below also which open, close and delay counters are
    // checked.
    Cable cable;
    int levels;
    // Bytes the PC sends. A 2-level picture is 4 header bytes, the command 0x11 and one plane: 4 +
    // 1 + 3840 = 3845. Four levels take three headers with their commands and two planes: 15 +
    // 7680 = 7695. Seven levels add a third plane: 11535.
    std::size_t sent;
    // Bytes the calculator sends back. Two levels: a 4-byte answer to the header and one reply to
    // the plane, 5. Four levels: three 4-byte answers, the library answer, the memory answer and
    // two plane replies, 16. Seven levels have one more plane reply, 17.
    std::size_t received;
};

// GoogleTest finds this overload by argument type and uses it in failure messages; without it the
// parameter would be printed as raw bytes.
void PrintTo(const CompleteCase& c, std::ostream* os) {
    *os << cableName(c.cable) << ", " << c.levels << " levels";
}

class CompleteTransfer : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CompleteTransfer, SendsEveryPlaneAndReceivesEveryAnswer) {
    const CompleteCase& c = GetParam();
    LinkRig r(c.cable);
    r.loadPicture(c.levels);
    // The delays counted further down must come from the transfer alone, so the record starts
    // empty here.
    r.s.pc.speaker.delays.clear();

    EXPECT_EQ(sendPictureOfApp(r.s.app).text, "OK");
    EXPECT_FALSE(r.s.app.link.fault);
    EXPECT_EQ(r.calculator.received.size(), c.sent);
    EXPECT_EQ(r.calculator.sent.size(), c.received);
    // The expected stream is rebuilt from the same picture, levels and dither setting, so this
    // checks order and content, which the two sizes above cannot.
    EXPECT_TRUE(bytesEqual(r.calculator.received, completeStream(r.s.app, c.levels)));
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(r.calculator.complaints.empty()) << r.calculator.complaints.front();

    // Level counts map to planes as 2 to 1, 4 to 2 and 7 to 3.
    int planesUsed = c.levels == 2 ? 1 : c.levels == 4 ? 2 : 3;
    for (int plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE("plane " + std::to_string(plane));
        if (plane < planesUsed) {
            std::vector<std::uint8_t> expected = planeBytes(r.s.app, plane);
            // The picture must give the planes something to tell apart: no plane is uniform
            // and no two planes are alike, so a plane sent twice or out of order shows.
            ASSERT_EQ(expected.size(), 3840u);
            // adjacent_find with not_equal_to looks for the first two neighbouring bytes that
            // differ; reaching the end would mean that the whole plane holds one value.
            EXPECT_NE(std::adjacent_find(expected.begin(), expected.end(), std::not_equal_to<>()),
                      expected.end());
            for (int earlier = 0; earlier < plane; ++earlier)
                EXPECT_NE(expected, planeBytes(r.s.app, earlier)) << "same as plane " << earlier;
            // Compares what the calculator filed under this plane number, so a plane that arrives
            // under the wrong number fails even if its bytes are right.
            EXPECT_TRUE(bytesEqual(r.calculator.planes[plane], expected));
        } else {
            // A plane the level count does not use must stay untouched: with 2 levels these are
            // planes 1 and 2, with 4 levels plane 2.
            EXPECT_TRUE(r.calculator.planes[plane].empty());
        }
    }
    if (c.cable == Cable::parallel) {
        EXPECT_EQ(r.lines.opens, 1);
        EXPECT_EQ(r.lines.closes, 1);
        // One pause of 1 ms after every byte sent, none after a byte received.
        EXPECT_EQ(r.s.pc.speaker.delays.size(), c.sent);
        // all_of is true for an empty list, so this check depends on the count above having found
        // the delays.
        EXPECT_TRUE(std::all_of(r.s.pc.speaker.delays.begin(), r.s.pc.speaker.delays.end(),
                                [](int ms) { return ms == 1; }));
    } else if (c.cable == Cable::library) {
        EXPECT_EQ(r.library.opens, 1);
        EXPECT_EQ(r.library.closes, 1);
        EXPECT_TRUE(r.s.pc.speaker.delays.empty());
    } else {
        // Closing a serial port has two effects, counted apart: the line settings are put back and
        // the port is closed. Each must happen exactly once.
        EXPECT_EQ(r.serial.restores, 1);
        EXPECT_EQ(r.serial.closes, 1);
        EXPECT_TRUE(r.s.pc.speaker.delays.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Link, CompleteTransfer,
                         ::testing::Values(CompleteCase{Cable::parallel, 2, 3845, 5},
                                           CompleteCase{Cable::parallel, 4, 7695, 16},
                                           CompleteCase{Cable::parallel, 7, 11535, 17},
                                           CompleteCase{Cable::serial, 2, 3845, 5},
                                           CompleteCase{Cable::serial, 4, 7695, 16},
                                           CompleteCase{Cable::serial, 7, 11535, 17},
                                           CompleteCase{Cable::library, 2, 3845, 5},
                                           CompleteCase{Cable::library, 4, 7695, 16},
                                           CompleteCase{Cable::library, 7, 11535, 17}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite; this gives names such as
                             // parallel2levels.
                             return cableName(info.param.cable) +
                                    std::to_string(info.param.levels) + "levels";
                         });

// ---- Every outcome of the answers ------------------------------------------------

struct AnswerCase {
    const char* name;
    int levels;
    // Changes the simulated calculator before the transfer starts; whatever it leaves alone keeps
    // the behaviour of a successful transfer.
    std::function<void(sim::SimCalculator&)> setUp;
    const char* result;
    std::size_t calculatorTakes;  // bytes the calculator received
};

// Builds the table of calculator behaviours. The helpers return small functions that are stored in
// the table and run long after this function has returned, so they capture their value by copy; a
// reference would dangle.
std::vector<AnswerCase> answerCases() {
    auto first = [](std::array<std::uint8_t, 4> a) {
        return [a](sim::SimCalculator& c) { c.firstAnswer = a; };
    };
    auto library = [](std::uint8_t v) {
        return [v](sim::SimCalculator& c) { c.libraryAnswer = v; };
    };
    auto memory = [](std::uint8_t v) { return [v](sim::SimCalculator& c) { c.memoryAnswer = v; }; };
    // The calculator stops taking bytes after n of them, so in the stall rows the last column
    // equals n.
    auto stall = [](std::size_t n) { return [n](sim::SimCalculator& c) { c.stallAfter = n; }; };
    auto reply = [](std::uint8_t v) { return [v](sim::SimCalculator& c) { c.planeReply = v; }; };
    const char* kNoGray4 = "You don't have GLIM4TP.92P and/or GRAY4LIB.92P on your calc.";
    const char* kNoGray7 = "You don't have GLIM4TP.92P and/or GRAY7LIB.92P on your calc.";
    // The last column shows where a transfer ends. A bad first answer stops it after the 4 header
    // bytes, a bad library answer after the command that follows, at 5. The memory answer comes
    // after the first plane has gone out, so its refusals end at 4 + 1 + 4 + 1 + 3840 + 4 + 1 =
    // 3855. The plane replies 0x00, 0x02, 0x89 and 0xFF all lead to OK.
    return {
        {"HomeScreen", 4, [](sim::SimCalculator& c) { c.atHomeScreen(); },
         "Calculator is in Home Screen !", 4},
        {"SystemWrongCommand", 4, first({0x89, 0x15, 0x00, 0x00}), "Calculator NOT Ready !", 4},
        {"SystemWrongLength", 7, first({0x89, 0x56, 0x00, 0x01}), "Calculator NOT Ready !", 4},
        {"ReceiverLastByteWrong", 4, first({0x10, 0x10, 0x10, 0x11}),
         "Can't communicate with the calculator !", 4},
        {"ReceiverFirstByteWrong", 2, first({0x11, 0x10, 0x10, 0x10}),
         "Can't communicate with the calculator !", 4},
        {"Nonsense", 7, first({0x00, 0x00, 0x00, 0x00}), "Can't communicate with the calculator !",
         4},
        {"NoGray4Library", 4, library(0x00), kNoGray4, 5},
        {"Gray4LibraryAnswerNotTwo", 4, library(0x03), kNoGray4, 5},
        {"NoGray7Library", 7, library(0x00), kNoGray7, 5},
        {"NoMemoryFor4k", 4, memory(0x00), "Not enought free memory on your calculator (needs 4k)",
         4 + 1 + 4 + 1 + 3840 + 4 + 1},
        {"NoMemoryFor8k", 7, memory(0x01), "Not enought free memory on your calculator (needs 8k)",
         4 + 1 + 4 + 1 + 3840 + 4 + 1},
        {"SilentCalculator", 4, stall(0), "Timed out !", 0},
        {"StallsInFirstPlane", 2, stall(4 + 1 + 1000), "Timed out !", 4 + 1 + 1000},
        {"StallsInThirdPlane", 7, stall(4 + 1 + 4 + 1 + 3840 + 4 + 1 + 3840 + 17), "Timed out !",
         4 + 1 + 4 + 1 + 3840 + 4 + 1 + 3840 + 17},
        {"ReplyZero", 7, reply(0x00), "OK", 11535},
        {"ReplyTwo", 4, reply(0x02), "OK", 7695},
        {"ReplyHomeScreenId", 7, reply(0x89), "OK", 11535},
        {"ReplyAllOnes", 2, reply(0xFF), "OK", 3845},
        {"LaterAnswersNotJudged", 7,
         [](sim::SimCalculator& c) {
             // As a first answer, four bytes beginning with 0x89 end the transfer in the rows
             // above; in answer to the later headers they change nothing, and all 11535 bytes go
             // out.
             c.laterAnswer = {0x89, 0x56, 0x00, 0x00};
         },
         "OK", 11535},
    };
}

using AnswerParam = std::tuple<Cable, AnswerCase>;
// Printing the name keeps failure messages readable; the setUp function has no useful printed
// form.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public ::testing::TestWithParam<AnswerParam> {};

TEST_P(Answers, GiveTheirResultAndCloseThePort) {
    // Copies the parameter, so the case can be used freely without touching the table shared by
    // the tests.
    auto [cable, c] = GetParam();
    LinkRig r(cable);
    r.loadPicture(c.levels);
    c.setUp(r.calculator);
    // A leftover message must not reach the new result: rows that expect OK would otherwise show
    // this text.
    r.s.app.link.message = "from an earlier transfer";

    TransferResult sent = sendPictureOfApp(r.s.app);
    const ResultText& result = sent.text;
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sent.outcome, result == "OK" ? TransferOutcome::sent : TransferOutcome::failed);
    EXPECT_EQ(r.calculator.received.size(), c.calculatorTakes);
    // The fault marks a failure of the link itself. Here that is the time-out; a refusal by the
    // calculator is a failed outcome with the fault clear. The conversion to std::string makes
    // this compare text, not pointers.
    EXPECT_EQ(r.s.app.link.fault, std::string(c.result) == "Timed out !");
    // The port must be closed once on every path, whether the transfer succeeded, was refused or
    // timed out.
    if (cable == Cable::parallel) {
        EXPECT_EQ(r.lines.closes, 1);
    } else if (cable == Cable::library) {
        EXPECT_EQ(r.library.closes, 1);
    } else {
        EXPECT_EQ(r.serial.restores, 1);
        EXPECT_EQ(r.serial.closes, 1);
    }
}

// Combine runs each answer case on each of the three cables, so a result may not depend on the
// transport.
INSTANTIATE_TEST_SUITE_P(Link, Answers,
                         ::testing::Combine(::testing::Values(Cable::parallel, Cable::serial,
                                                              Cable::library),
                                            ::testing::ValuesIn(answerCases())),
                         [](const auto& info) {
                             // Cable and case name are joined directly, for example
                             // serialHomeScreen.
                             return cableName(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

TEST(LinkAnswers, AllFourBytesOfAWrongAnswerAreReadBeforeItIsJudged) {
    struct Case {
        std::array<std::uint8_t, 4> answer;
        const char* result;
    };
    // The wrong byte sits in a different place from row to row. In the last row it is the second
    // one, so a reader that stopped at the first mismatch would leave two bytes unread.
    const Case cases[] = {
        {{0x10, 0x10, 0x10, 0x11}, "Can't communicate with the calculator !"},
        {{0x89, 0x00, 0x00, 0x00}, "Calculator NOT Ready !"},
        {{0x10, 0x00, 0x10, 0x10}, "Can't communicate with the calculator !"},
    };
    for (const Case& k : cases) {
        // The cast prints a number; a std::uint8_t would be written as a character.
        SCOPED_TRACE(int(k.answer[3]));
        LinkRig r(Cable::parallel);
        r.loadPicture(4);
        r.calculator.firstAnswer = k.answer;
        EXPECT_EQ(sendPictureOfApp(r.s.app).text, k.result);
        // 32 bits acknowledged by the PC: the whole answer went over the lines.
        EXPECT_EQ(r.lines.bitsToPc.size(), 32u);
        // Nothing is left queued in the calculator, which confirms from its side that the answer
        // was read to the end.
        EXPECT_TRUE(r.calculator.outbox.empty());
    }
}

TEST(LinkAnswers, ATimeOutOnTheCommandByteShowsOnlyAfterTheFirstPlaneByte) {
    LinkRig r(Cable::parallel);
    r.loadPicture(2);
    // 64 bits are 4 header bytes and 4 answer bytes, 8 bits each.
    r.lines.stallAfterBits = 64;  // the header out and its answer in, then nothing
    std::uint32_t before = r.s.pc.clock.now;

    EXPECT_EQ(sendPictureOfApp(r.s.app).text, "Timed out !");
    std::uint32_t waited = r.s.pc.clock.now - before;
    // The first time-out does not stop the sender at once: it still tries the plane byte, which
    // waits in full again. A third wait would bring the total to about 150, which the upper bound
    // excludes.
    EXPECT_GE(waited, 100u);  // two waits of 50 ticks: 0x11, then the plane byte
    EXPECT_LT(waited, 102u);
    std::uint8_t firstPlaneByte = planeBytes(r.s.app, 0)[0];
    const std::vector<std::uint8_t>& w = r.lines.dataWrites;
    ASSERT_GE(w.size(), 2u);
    // Each stalled byte gets as far as its first bit, so the last two writes belong to two
    // different bytes. Bits go lowest first, and a 1 is written as 2, a 0 as 1. 0x11 ends in a 1
    // bit, hence 2.
    EXPECT_EQ(w[w.size() - 2], 2);  // the first bit of 0x11 is a 1: line B
    EXPECT_EQ(w.back(), (firstPlaneByte & 1) ? 2 : 1);
}

TEST(LinkAnswers, AKeyDuringASerialTransferChangesNothing) {
    LinkRig r(Cable::serial);
    r.loadPicture(7);
    r.s.keys().type("q");
    EXPECT_EQ(sendPictureOfApp(r.s.app).text, "OK");
    // The key is still queued: a serial transfer neither stops for it nor reads it.
    EXPECT_EQ(r.s.keys().queue.size(), 1u);
}

TEST(LinkAnswers, APortThatCannotBeOpenedEndsTheTransferWithItsReason) {
    LinkRig r(Cable::parallel);
    r.loadPicture(4);
    // The rig plugged in and listed code 1 alone, so code 2 is a port the machine lacks.
    r.s.app.settings.portCode = 2;  // LPT3: no cable there
    EXPECT_EQ(sendPictureOfApp(r.s.app).text,
              "LPT3: no such port on this machine (see Change Configuration)");
    EXPECT_TRUE(r.lines.dataWrites.empty());

    // Now the opening itself is refused. The setting still names LPT3 while the reason names COM1,
    // which shows that the reason is passed on unchanged.
    r.s.pc.ports.connect = [](std::uint8_t) {
        PortOpen refused;
        refused.error = "COM1 (/dev/ttyS0): no permission, user not in group dialout";
        return refused;
    };
    EXPECT_EQ(sendPictureOfApp(r.s.app).text,
              "COM1 (/dev/ttyS0): no permission, user not in group dialout");
}

TEST(LinkAnswers, ASerialDeviceLeftInTheTransfersSettingsIsReported) {
    const std::string refusal =
        "COM3 (/dev/ttyUSB0): line settings not put back (Input/output error)";
    struct Case {
        const char* name;
        std::function<void(sim::SimCalculator&)> setUp;
        std::string result;
    };
    const Case cases[] = {
        // Sent, but the device keeps the link's settings: the user must hear of it.
        {"Sent", [](sim::SimCalculator&) {}, refusal},
        // The transfer's own failure is the one to act on first.
        {"HomeScreen", [](sim::SimCalculator& c) { c.atHomeScreen(); },
         "Calculator is in Home Screen !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig r(Cable::serial);
        r.loadPicture(4);
        c.setUp(r.calculator);
        r.serial.restoreRefusal = refusal;
        TransferResult sent = sendPictureOfApp(r.s.app);
        EXPECT_EQ(sent.text, c.result);
        // Failed in both cases: even when the whole picture arrived, settings that were not put
        // back turn the outcome into a failure.
        EXPECT_EQ(sent.outcome, TransferOutcome::failed);
        // The fault is checked for the closing failure alone, because a calculator in its home
        // screen ends the transfer without setting it.
        if (c.result == refusal) {
            EXPECT_TRUE(r.s.app.link.fault);
            EXPECT_EQ(r.s.app.link.message, refusal);
        }
        // The attempt counts even though the device refused it, and the port is closed all the
        // same.
        EXPECT_EQ(r.serial.restores, 1);
        EXPECT_EQ(r.serial.closes, 1);
    }
}

TEST(LinkAnswers, ASerialLineThatTakesItsTimeGetsEveryPlaneThrough) {
    // The device takes every byte at once, the line carries 960 a second: each
    // plane reaches the calculator 4 s after it was handed on, longer than the
    // 48 ticks of the reply wait.
    for (int levels : {2, 4, 7}) {
        SCOPED_TRACE(levels);
        LinkRig r(Cable::serial);
        r.loadPicture(levels);
        r.serial.lineBytesPerSecond = 960;
        std::uint32_t start = r.s.pc.clock.now;
        EXPECT_EQ(sendPictureOfApp(r.s.app).text, "OK");
        EXPECT_TRUE(bytesEqual(r.calculator.received, completeStream(r.s.app, levels)));
        // Line time: 3,845, 7,695 or 11,535 bytes at 960 a second, in ticks.
        double lineTicks = static_cast<double>(r.calculator.received.size()) / 960 * 18.2065;
        // A lower bound, cut to whole ticks: 3845 bytes give 72.9, compared as 72, and 11535 bytes
        // give 218.8, compared as 218. A sender that did not allow for the line time would time
        // out first.
        EXPECT_GE(r.s.pc.clock.now - start, static_cast<std::uint32_t>(lineTicks));
    }
}

// ---- The menu command ----------------------------------------------------------------

// The text of a message box line, centred as the dialogs centre it.
::testing::AssertionResult boxLine(const sim::SimScreen& screen, int row, const std::string& text) {
    // Half the length, rounded down, goes to the left of column 40: a text of 14 characters starts
    // at column 33, one of 11 at column 35.
    return rowHolds(screen, 40 - static_cast<int>(text.size()) / 2, row, text);
}

// Runs the command until it waits for a key the test did not give: an alert.
bool stopsAtAlert(LinkRig& r) {
    // True means that the command asked for a key when the queue was empty. Any box that waits for
    // a key does this, so callers also check the title and text on the screen.
    return runsOutOfKeys([&r] { displayOnCalculatorCommand(r.s.app); });
}

TEST(LinkCommand, AnEmptyPictureOnlyGivesTheAlert) {
    LinkRig r(Cable::parallel);
    ASSERT_TRUE(stopsAtAlert(r));
    EXPECT_TRUE(boxLine(r.s.screen(), 11, "ERROR: GlimTAP"));
    EXPECT_TRUE(boxLine(r.s.screen(), 13, "No picture in memory !"));
    EXPECT_EQ(r.s.pc.ports.opens, 0);
}

TEST(LinkCommand, EscAtTheStartBoxSendsNothing) {
    LinkRig r(Cable::serial);
    r.loadPicture(4);
    TextPage before = r.s.screen().page();
    // The letter and the extended key must be read and ignored by the box before Esc closes it;
    // the empty queue below proves that all three were taken.
    r.s.keys().key('a').extended(59).esc();
    displayOnCalculatorCommand(r.s.app);
    EXPECT_EQ(r.s.pc.ports.opens, 0);
    EXPECT_TRUE(r.s.pc.speaker.tones.empty());
    EXPECT_TRUE(r.s.keys().queue.empty());
    // The box must give back the screen it covered.
    EXPECT_TRUE(r.s.screen().page() == before);
}

TEST(LinkCommand, ASuccessfulTransferShowsTheSendingBoxAndNothingAfter) {
    LinkRig r(Cable::parallel);
    r.loadPicture(2);
    TextPage before = r.s.screen().page();
    std::string shownWhileSending;
    // Called as bytes arrive at the calculator. The text is taken at byte 100, inside the plane,
    // because the box is gone again when the command returns.
    r.calculator.onByteFromPc = [&](std::size_t n) {
        // The text has 34 characters, so centring puts it at 40 - 17 = 23.
        if (n == 100) shownWhileSending = r.s.screen().textAt(23, 13, 34);
    };
    r.s.keys().enter();
    displayOnCalculatorCommand(r.s.app);
    EXPECT_EQ(shownWhileSending, "Sending Picture to Calculator.....");
    EXPECT_EQ(r.calculator.received.size(), 3845u);
    EXPECT_TRUE(r.s.pc.speaker.tones.empty());
    EXPECT_TRUE(r.s.screen().page() == before);
}

TEST(LinkCommand, AFailureIsShownInTheCommunicationAlert) {
    struct Case {
        Cable cable;
        std::function<void(LinkRig&)> setUp;
        std::string text;
    };
    const Case cases[] = {
        {Cable::serial, [](LinkRig& r) { r.calculator.atHomeScreen(); },
         "Calculator is in Home Screen !"},
        {Cable::parallel, [](LinkRig& r) { r.calculator.stallAfter = 0; }, "Timed out !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LinkRig r(c.cable);
        r.loadPicture(4);
        c.setUp(r);
        // Enter answers the start box; the next wait for a key is then the alert.
        r.s.keys().enter();
        ASSERT_TRUE(stopsAtAlert(r));
        EXPECT_TRUE(boxLine(r.s.screen(), 11, "ERROR: Communicating with TI-92"));
        EXPECT_TRUE(boxLine(r.s.screen(), 13, c.text));
        // An assertion, since the next line reads the first tone and needs it to exist.
        ASSERT_EQ(r.s.pc.speaker.tones.size(), 1u);
        EXPECT_EQ(r.s.pc.speaker.tones[0].hertz, 220);
    }
}

// A port the machine lacks is told at once, not after the user started GlimTAP; a
// SilverLink may have been plugged in since start-up, so its own opening decides.
TEST(LinkCommand, APortTheMachineLacksIsToldBeforeTheStartBox) {
    struct Case {
        std::uint8_t portCode;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {7, "ERROR: Communicating with TI-92",
         "COM4: no such port on this machine (see Change Configuration)"},
        {3, "ERROR: Communicating with TI-92",
         "LPT4: no such port on this machine (see Change Configuration)"},
        {11, "GlimTAP", "Start GlimTap on your calculator !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LinkRig r(Cable::serial);
        r.loadPicture(4);
        // Set after the rig was built, so the machine still lists code 6 alone and none of these
        // three codes is present.
        r.s.app.settings.portCode = c.portCode;
        // No key is queued, so the command stops at the first box it shows; the title tells
        // whether that is the alert or the start box.
        ASSERT_TRUE(stopsAtAlert(r));
        EXPECT_TRUE(boxLine(r.s.screen(), 11, c.title));
        EXPECT_TRUE(boxLine(r.s.screen(), 13, c.text));
        EXPECT_EQ(r.s.pc.ports.opens, 0);
    }
}

TEST(LinkCommand, AUserAbortReadsTheKeyAwaySoTheAlertWaitsForAFreshOne) {
    struct Case {
        const char* name;
        // The bytes one key press delivers: an extended key gives a 0 and then its code, so it
        // takes two reads.
        std::vector<std::uint8_t> key;
        std::size_t atByte;  // 0: waiting before the transfer begins
    };
    const Case cases[] = {
        {"LetterBeforeTheFirstByte", {'x'}, 0},
        {"LetterInThePlane", {'x'}, 500},
        {"ExtendedKeyInThePlane", {0, 59}, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig r(Cable::parallel);
        r.loadPicture(2);
        r.s.keys().enter();
        // Queued behind Enter: the start box takes Enter and the key is already waiting when the
        // transfer begins.
        if (c.atByte == 0) {
            for (std::uint8_t k : c.key) r.s.keys().key(k);
        } else {
            // Types the key at the moment the calculator receives the given byte, so the abort
            // falls at a known place in the plane.
            r.calculator.onByteFromPc = [&](std::size_t n) {
                if (n == c.atByte)
                    for (std::uint8_t k : c.key) r.s.keys().key(k);
            };
        }
        ASSERT_TRUE(stopsAtAlert(r));
        EXPECT_TRUE(boxLine(r.s.screen(), 13, "User abort !"));
        EXPECT_TRUE(r.s.app.link.abortedByKey);
        // One read for Enter and one for each byte of the key: 2 for a letter, 3 for the extended
        // key. A byte left behind would answer the alert before the user had seen it.
        EXPECT_EQ(r.s.keys().reads, static_cast<int>(1 + c.key.size()));
        // Nothing left the PC after the key.
        EXPECT_EQ(r.calculator.received.size(), c.atByte);
    }
}

}  // namespace
}  // namespace mv::test
