/*
 * Runs the command that asks for a number of bitplanes, warns that moved thresholds will be lost
 * and then puts the default table of the new level count in force. Scripted keys answer the
 * prompt, the warning and the alerts. After the command returns, the tests compare level count,
 * thresholds and gray map, which have to change together or not at all. Cases with an alert run
 * twice, first to stop while it is on the screen and then to the end.
 */
#include "tests/import_fixtures.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

struct PlanesCase {
    const char* name;
    // A '|' marks the moment the first alert is up. The first run types the keys before it and
    // stops there; the full run types a space in its place, which closes the alert.
    std::string keys;
    int levelCount;  // afterwards; the command starts with 4 levels and a moved threshold
    bool defaults;   // the default thresholds are in force afterwards
    int alerts;
    const char* alert;  // the first alert's heading and text, or nullptr
    const char* alertText;
};

void PrintTo(const PlanesCase& c, std::ostream* os) {
    *os << c.name;
}

class BitPlanes : public ::testing::TestWithParam<PlanesCase> {};

// Puts 100 in place of the default 127, so a table that was kept can be told from one that was
// reset even when the level count stays 4. The map is rebuilt to match.
void moveAThreshold(SimApp& s) {
    s.app.levels.activeLevels.thresholds[1] = 100;
    buildGrayLevelMap(s.app.levels.grayLevelMap, s.app.levels.activeLevels);
}

TEST_P(BitPlanes, AsksConfirmsAndSelects) {
    const PlanesCase& k = GetParam();
    if (k.alert) {
        SimApp shown;
        shown.keys().type(k.keys.substr(0, k.keys.find('|')));
        EXPECT_THROW(selectBitPlanes(shown.app), sim::OutOfKeys);
        EXPECT_TRUE(screenShows(shown.screen(), k.alert));
        EXPECT_TRUE(screenShows(shown.screen(), k.alertText));
    }
    SimApp s;
    moveAThreshold(s);
    std::string keys = k.keys;
    std::replace(keys.begin(), keys.end(), '|', ' ');
    s.keys().type(keys);
    selectBitPlanes(s.app);
    EXPECT_TRUE(s.keys().queue.empty());
    EXPECT_EQ(s.app.picture.levelCount, k.levelCount);
    EXPECT_EQ(s.app.levels.activeLevels.count, k.levelCount);
    if (k.defaults) {
        EXPECT_EQ(s.app.levels.activeLevels.thresholds, defaultLevelTable(k.levelCount).thresholds);
    } else {
        EXPECT_EQ(s.app.levels.activeLevels.thresholds[1], 100);
    }
    // A map built anew from the table in force shows up a command that changed one without the
    // other.
    GrayLevelMap fresh;
    buildGrayLevelMap(fresh, s.app.levels.activeLevels);
    EXPECT_EQ(s.app.levels.grayLevelMap, fresh);
    EXPECT_EQ(beeps(s.pc.speaker), k.alerts);
    EXPECT_TRUE(s.app.picture.isEmpty);
    EXPECT_TRUE(s.app.ui.stack.copies.empty());
}

const char* const kWrong = "Wrong number of bitplanes !";

// One, two and three planes give 2, 4 and 7 levels. The first Enter ends the number and the second
// accepts the warning; after a wrong number the prompt returns, so those cases need Esc or a new
// number to finish. The explicit length 6 in the last case keeps the zero byte, which would
// otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Keys, BitPlanes,
    ::testing::Values(PlanesCase{"one", "1\r\r", 2, true, 0, nullptr, nullptr},
                      PlanesCase{"two_restores_defaults", "2\r\r", 4, true, 0, nullptr, nullptr},
                      PlanesCase{"three", "3\r\r", 7, true, 0, nullptr, nullptr},
                      PlanesCase{"signed_three", "+3\r\r", 7, true, 0, nullptr, nullptr},
                      PlanesCase{"zero", "0\r|\x1b", 4, false, 1, "ERROR:", kWrong},
                      PlanesCase{"four", "4\r|\x1b", 4, false, 1, "ERROR:", kWrong},
                      PlanesCase{"minus_one", "-1\r|\x1b", 4, false, 1, "ERROR:", kWrong},
                      PlanesCase{"letter", "x\r|\x1b", 4, false, 1, "ERROR:", kWrong},
                      PlanesCase{"blank_before", " 1\r|\x1b", 4, false, 1, "ERROR:", kWrong},
                      PlanesCase{"asked_again", "9\r|3\r\r", 7, true, 1, "ERROR:", kWrong},
                      PlanesCase{"esc_at_prompt", "\x1b", 4, false, 0, nullptr, nullptr},
                      PlanesCase{"empty_at_prompt", "\r", 4, false, 0, nullptr, nullptr},
                      PlanesCase{"esc_at_warning", "1\r\x1b|", 4, false, 1,
                                 "Number of bitplanes NOT changed", "User abort !"},
                      PlanesCase{"warning_ignores_other_keys",
                                 std::string("1\rxy\x00\x3b", 6) + "\r", 2, true, 0, nullptr,
                                 nullptr}),
    NamedByPrint{});

TEST(BitPlanes, TheWarningNamesWhatIsLost) {
    SimApp s;
    // Two planes are what a new SimApp already has, yet the warning still comes, because the
    // thresholds are reset even then.
    s.keys().type("2\r");
    EXPECT_THROW(selectBitPlanes(s.app), sim::OutOfKeys);
    EXPECT_TRUE(screenShows(s.screen(), "WARNING:"));
    EXPECT_TRUE(screenShows(s.screen(),
                            "This WILL destroy any contrast-change you might have made! - (ESC)"));
}

TEST(BitPlanes, StatusLineShowsThePlanesWithoutAPicture) {
    SimApp s;
    s.keys().type("3\r\r");
    selectBitPlanes(s.app);
    EXPECT_EQ(statusLine(s.app.picture), " Planes: 3 - Mem: Empty   ");
}

}  // namespace
}  // namespace mv::test
