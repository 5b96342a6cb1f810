// Which cable and port of the link library each port of the menu's list and each --send-var
// name stands for; no device is opened.
#include "convert/Convert.h"
#include "platform/real/ports/CalcLibrary.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

using real::CableChoice;
using real::LinkCable;

// The rows take the first and last code of the parallel, serial and USB blocks, where a shifted
// bound would show: 3 is still parallel port 4, while 4 is already serial port 1. Past the last
// USB code, and at 255, there is no cable.
TEST(CableOfPort, EveryPortCodeIsACableOfTheLinkLibrary) {
    struct MapCase {
        std::uint8_t code;
        bool blackSerial;
        // Left empty for a code that must be refused.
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
        // Ends the test before c.choice could be read while empty.
        ASSERT_EQ(got.has_value(), c.choice.has_value());
        if (got) {
            // The casts make a failure print the cables as numbers.
            EXPECT_EQ(static_cast<int>(got->cable), static_cast<int>(c.choice->cable));
            EXPECT_EQ(got->port, c.choice->port);
        }
    }
}

// Each accepted name must give both the code and the flag: "com3:BLACK" is 6 with black set,
// "com4" is 7 without it. A number past the block ("usb5"), a suffix other than black, a device
// path and an empty name all give no port.
TEST(VariablePortNamed, ThePortListsNamesAndTheBlackSerialCable) {
    struct NameCase {
        const char* name;
        std::optional<std::uint8_t> code;
        // Stays false in the rows that name no suffix.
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
        // Checked before the values, because a refused name has no code to compare.
        ASSERT_EQ(got.has_value(), c.code.has_value());
        if (got) {
            EXPECT_EQ(got->code, *c.code);
            EXPECT_EQ(got->blackSerial, c.blackSerial);
        }
    }
}

}  // namespace
}  // namespace mv::test
