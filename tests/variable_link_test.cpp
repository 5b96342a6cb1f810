// Which cable and port of the link library each port of the menu's list and each --send-var
// name stands for, and the tries of the ready check before a send; no device is opened.
#include <algorithm>

#include "convert/Convert.h"
#include "platform/real/ports/CalcLibrary.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

using real::CableChoice;
using real::LinkCable;

// Codes run in blocks, and the port counts from 1 within its block: code 5 is the second serial
// code, so gray serial port 2 (5 - 4 + 1). The black flag changes the cable for serial codes
// alone; code 3 and the emulator code give the same answer with it set. The emulator is port 2,
// whatever the flag.
TEST(CableOfPort, EveryPortCodeIsACableOfTheLinkLibrary) {
    struct MapCase {
        std::uint8_t code;
        bool blackSerial;
        // Empty means that no cable belongs to the code, as for the one just past kLastPortCode.
        std::optional<CableChoice> choice;
    };
    const MapCase cases[] = {
        {0, false, CableChoice{LinkCable::parallel, 1}},
        {3, false, CableChoice{LinkCable::parallel, 4}},
        {3, true, CableChoice{LinkCable::parallel, 4}},
        {4, false, CableChoice{LinkCable::graySerial, 1}},
        {5, false, CableChoice{LinkCable::graySerial, 2}},
        {7, false, CableChoice{LinkCable::graySerial, 4}},
        {4, true, CableChoice{LinkCable::blackSerial, 1}},
        {7, true, CableChoice{LinkCable::blackSerial, 4}},
        {kEmulatorPortCode, false, CableChoice{LinkCable::emulator, 2}},
        {kEmulatorPortCode, true, CableChoice{LinkCable::emulator, 2}},
        {kFirstUsbPortCode, false, CableChoice{LinkCable::silverLink, 1}},
        {kLastPortCode, false, CableChoice{LinkCable::silverLink, 4}},
        {kLastPortCode + 1, false, std::nullopt},
        {255, false, std::nullopt},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.blackSerial ? " black" : ""));
        const std::optional<CableChoice> got = real::cableOfPort(c.code, c.blackSerial);
        // An ASSERT, because the lines below read c.choice: a mismatch here ends the whole test
        // instead of reading an empty optional.
        ASSERT_EQ(got.has_value(), c.choice.has_value());
        if (got) {
            // As int, a mismatch prints as two plain numbers.
            EXPECT_EQ(static_cast<int>(got->cable), static_cast<int>(c.choice->cable));
            EXPECT_EQ(got->port, c.choice->port);
        }
    }
}

// Letter case does not count, in the port or in the suffix. LPTn is code n - 1 and COMn is n + 3,
// so "COM2:black" gives 5 with the flag set. The suffix goes with COM names only: after usb, lpt
// or emulator, or with no port before it, the whole name is refused rather than the suffix
// dropped.
TEST(VariablePortNamed, ThePortListsNamesAndTheBlackSerialCable) {
    struct NameCase {
        const char* name;
        std::optional<std::uint8_t> code;
        // The default lets the rows without a suffix leave the flag out.
        bool blackSerial = false;
    };
    const NameCase cases[] = {
        {"LPT1", 0},
        {"lpt4", 3},
        {"COM1", 4},
        {"com4", 7},
        {"COM2:black", 5, true},
        {"com3:BLACK", 6, true},
        {"Emulator", kEmulatorPortCode},
        {"EMULATOR", kEmulatorPortCode},
        {"usb1", kFirstUsbPortCode},
        {"USB4", kLastPortCode},
        {"usb5", std::nullopt},
        {"usb1:black", std::nullopt},
        {"lpt1:black", std::nullopt},
        {"emulator:black", std::nullopt},
        {":black", std::nullopt},
        {"COM1:gray", std::nullopt},
        {"/dev/ttyS0", std::nullopt},
        {"", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<convert::VariablePort> got = convert::variablePortNamed(c.name);
        // Must stop the test on a mismatch, since *c.code is read below for each name that was
        // accepted.
        ASSERT_EQ(got.has_value(), c.code.has_value());
        if (got) {
            EXPECT_EQ(got->code, *c.code);
            EXPECT_EQ(got->blackSerial, c.blackSerial);
        }
    }
}

// A link whose ready check fails until its number comes, and whose transfers tell half, then
// fail where `sendFails` says ("2 b": on link 2, file b) or finish; what happened is told in
// order.
class CountedLink final : public real::CalcLink {
  public:
    // The events list is held by reference and written to even by the destructor, so it must
    // outlive the link; the tests declare it before anything that can own one.
    CountedLink(int number, int answersFrom, std::vector<std::string>& events,
                std::vector<std::string> sendFails = {})
        : number_(number),
          answersFrom_(answersFrom),
          events_(events),
          sendFails_(std::move(sendFails)) {}
    // Told from the destructor, so the lists show the moment the owner lets go of the link, for
    // instance before a pause and the next open.
    ~CountedLink() override { events_.push_back("close " + std::to_string(number_)); }
    // An empty text is success. With answersFrom 3, links 1 and 2 say "timeout" and link 3 is
    // ready.
    ResultText ready() override {
        events_.push_back("ready " + std::to_string(number_));
        return number_ >= answersFrom_ ? ResultText{} : ResultText{"timeout"};
    }
    // The order of the steps fixes what the tests see: the send is recorded and half is told
    // before either way out, so a failed or cancelled transfer has already moved the bar, and only
    // a finished one tells 1.0.
    ResultText sendVariable(const std::string& path, const real::TransferWatch& watch) override {
        const std::string what = std::to_string(number_) + " " + path;
        events_.push_back("send " + what);
        // Both callbacks of the watch may be left empty, and calling an empty std::function
        // throws.
        if (watch.progress) watch.progress(0.5);
        if (std::find(sendFails_.begin(), sendFails_.end(), what) != sendFails_.end())
            return "timeout";
        if (watch.cancelled && watch.cancelled()) return "cancelled";
        if (watch.progress) watch.progress(1.0);
        return {};
    }
    // The calls from here on report success, leave their outputs as they were and record no event.
    ResultText variables(std::vector<real::CalcVariable>&) override { return {}; }
    ResultText receiveVariable(const real::CalcVariable&, const std::string&) override {
        return {};
    }
    ResultText receiveScreen(PictureBits&) override { return {}; }
    ResultText sendKey(std::uint32_t) override { return {}; }

  private:
    int number_;
    int answersFrom_;
    std::vector<std::string>& events_;
    std::vector<std::string> sendFails_;
};

// Pins the order of a retry: the silent link is closed first, then comes the pause, then the next
// open. Three links are tried at most, and the last miss is followed by a close but no pause. An
// open that fails ends the tries at once, and its text comes back unchanged.
TEST(OpenReadyLink, ADumbLinkIsClosedAndAnotherOpenedAfterAPauseUpToTheBound) {
    struct TryCase {
        const char* what;
        // 9 lies beyond the three tries, so no link of that row answers.
        int answersFrom;      // the number of the first link that answers (1 = the first)
        int openFailsAt = 0;  // this open fails (0: none)
        bool cancelAfterFirst = false;
        std::vector<std::string> events;
        const char* result;  // empty: a link is given
    };
    const TryCase cases[] = {
        {"answers at once", 1, 0, false, {"open 1", "ready 1"}, ""},
        {"the first request missed",
         2,
         0,
         false,
         {"open 1", "ready 1", "close 1", "pause", "open 2", "ready 2"},
         ""},
        {"answers at the last try",
         3,
         0,
         false,
         {"open 1", "ready 1", "close 1", "pause", "open 2", "ready 2", "close 2", "pause",
          "open 3", "ready 3"},
         ""},
        {"never answers",
         9,
         0,
         false,
         {"open 1", "ready 1", "close 1", "pause", "open 2", "ready 2", "close 2", "pause",
          "open 3", "ready 3", "close 3"},
         "USB2: the calculator does not answer after 3 tries (timeout)"},
        {"no cable: no other try", 1, 1, false, {"open 1"}, "USB2: no cable found"},
        {"the second open fails",
         9,
         2,
         false,
         {"open 1", "ready 1", "close 1", "pause", "open 2"},
         "USB2: no cable found"},
        {"Esc after the first miss", 9, 0, true, {"open 1", "ready 1", "close 1"}, "User abort !"},
    };
    for (const TryCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> events;
        int opened = 0;
        // Counts failed opens too, so openFailsAt 2 means the second call. On failure the link
        // stays empty.
        auto open = [&](std::unique_ptr<real::CalcLink>& link) -> ResultText {
            ++opened;
            events.push_back("open " + std::to_string(opened));
            if (opened == c.openFailsAt) return "USB2: no cable found";
            link = std::make_unique<CountedLink>(opened, c.answersFrom, events);
            return {};
        };
        real::ReadyTries tries;
        // Comes back at the head of the message when no link answers; the text of a failed open
        // carries its own.
        tries.label = "USB2";
        // Only records the pause, so no test waits.
        tries.pause = [&] { events.push_back("pause"); };
        // True from the first call on, yet the row still expects "open 1" and "ready 1": a cancel
        // takes effect after a miss, before the pause.
        tries.cancelled = [&] { return c.cancelAfterFirst; };
        std::unique_ptr<real::CalcLink> link;
        const ResultText result = real::openReadyLink(open, tries, link);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(link != nullptr, std::string(c.result).empty());
        // Compared while the link is still held: resetting it first would add a "close 1" to the
        // row that answers at once.
        EXPECT_EQ(events, c.events);
        link.reset();
    }
}

// A file whose transfer fails goes once more on a new ready link; the bar never goes back.
TEST(SendOverReadyLinks, AFailedFileIsSentOnceMoreOnANewLink) {
    struct SendCase {
        const char* what;
        std::vector<std::string> sendFails;
        bool cancelDuringSend = false;
        std::vector<std::string> events;
        // The shares of the whole: with two files, half of a is 0.25 and half of b is 0.75. When b
        // is sent again its half comes out as 0.75 once more, and the list holds it only once.
        std::vector<double> told;
        const char* result;
    };
    const SendCase cases[] = {
        {"both go",
         {},
         false,
         {"open 1", "ready 1", "send 1 a", "send 1 b", "close 1"},
         {0.25, 0.5, 0.75, 1.0},
         "OK"},
        {"b missed once",
         {"1 b"},
         false,
         {"open 1", "ready 1", "send 1 a", "send 1 b", "close 1", "pause", "open 2", "ready 2",
          "send 2 b", "close 2"},
         {0.25, 0.5, 0.75, 1.0},
         "OK"},
        {"a missed once",
         {"1 a"},
         false,
         {"open 1", "ready 1", "send 1 a", "close 1", "pause", "open 2", "ready 2", "send 2 a",
          "send 2 b", "close 2"},
         {0.25, 0.5, 0.75, 1.0},
         "OK"},
        {"b missed twice",
         {"1 b", "2 b"},
         false,
         {"open 1", "ready 1", "send 1 a", "send 1 b", "close 1", "pause", "open 2", "ready 2",
          "send 2 b", "close 2"},
         {0.25, 0.5, 0.75},
         "b: timeout"},
        {"Esc in the transfer is not tried again",
         {},
         true,
         {"open 1", "ready 1", "send 1 a", "close 1"},
         {0.25},
         "User abort !"},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> events;
        int opened = 0;
        auto open = [&](std::unique_ptr<real::CalcLink>& link) -> ResultText {
            ++opened;
            events.push_back("open " + std::to_string(opened));
            // With answersFrom 1 every link is ready at once, so a second open can come only from
            // a failed transfer.
            link = std::make_unique<CountedLink>(opened, 1, events, c.sendFails);
            return {};
        };
        real::ReadyTries tries;
        tries.label = "Emulator";
        tries.pause = [&] { events.push_back("pause"); };
        // Does not hold back the first open or send; the link asks it after telling half, hence
        // the single 0.25 in that row.
        tries.cancelled = [&] { return c.cancelDuringSend; };
        std::vector<double> told;
        const ResultText result =
            real::sendOverReadyLinks(open, tries, {"a", "b"}, [&](double s) { told.push_back(s); });
        // A full send ends in "OK", unlike the empty text openReadyLink gives for success.
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(events, c.events);
        // Exact comparison of doubles works here because quarters have exact binary values.
        EXPECT_EQ(told, c.told);
    }
}

}  // namespace
}  // namespace mv::test
