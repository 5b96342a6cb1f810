// The configuration dialog and the port list on the simulated PC.
#include <cstring>
#include <optional>
#include <sstream>

#include "tests/support/Support.h"

namespace mv::test {
namespace {

// A program on the simulated PC that has done the start-up steps the dialog
// relies on, with the main menu drawn beneath it.
struct DialogRig {
    // pc comes first because app is built from its platform, and members are destroyed in reverse
    // order, so app goes before the PC it works on. The optional lets the constructor prepare pc
    // before app exists.
    sim::SimPc pc;
    std::optional<AppState> app;

    DialogRig(const SettingsBytes& start, const std::vector<std::uint8_t>& ports) {
        // The stored bytes and the ports must be in place before the steps below: buildPortList
        // takes its entries from the ports present when it is called.
        pc.program.stored = start;
        pc.ports.present = ports;
        app.emplace(pc.platform);
        probeProgramFile(*app);
        buildPortList(*app);
        drawMainMenu(pc.screen);
    }

    // Keys as letters: U up, D down, E enter, X esc, digits typed; blanks are ignored.
    void script(const std::string& keys) {
        // Each letter queues one key, and the keys are read only once the dialog runs. A number
        // goes in digit by digit, so 10E gives 1, 0 and Enter.
        for (char k : keys) {
            if (k >= '0' && k <= '9') pc.keys.type(std::string(1, k));
            if (k == 'U') pc.keys.up();
            if (k == 'D') pc.keys.down();
            if (k == 'E') pc.keys.enter();
            if (k == 'X') pc.keys.esc();
        }
    }

    // Runs the dialog until the script ends inside it; the screen then shows
    // what the user would see while the program waits for the next key.
    bool runUntilKeysRunOut() {
        // True when the dialog asked for a key after the last one, false when it returned by
        // itself.
        return runsOutOfKeys([this] { configurationDialog(*app); });
    }
};

// The settings as text, such as {0,1,0,0}, so that a mismatch shows the values. count must not
// exceed kSettingsBytes.
std::string bytesText(const SettingsBytes& b, std::size_t count = kSettingsBytes) {
    std::ostringstream o;
    o << "{";
    // Without the cast the stream would print each byte as a character, not as a number.
    for (std::size_t i = 0; i < count; ++i) o << (i ? "," : "") << int(b[i]);
    o << "}";
    return o.str();
}

// Puts the stores into one string in their order, so that a single comparison catches a missing,
// extra or swapped store.
std::string storesText(const std::vector<SettingsBytes>& stores) {
    std::string out;
    for (const SettingsBytes& b : stores) out += bytesText(b) + " ";
    return out.empty() ? "(none)" : out;
}

// One run of the dialog, from the start bytes to the stores it must make. The bytes are port,
// compression, one-line, auto-compile, dither, target, viewer, colour to gray and calculator
// grays, then the measured grays: those of two levels at 9 and 10, those of four at 11 to 14.
// Bytes left out of a list are zero.
struct DialogCase {
    const char* name;
    SettingsBytes start;
    std::vector<std::uint8_t> ports;
    const char* fargoBat;  // where the sim holds it, or nullptr
    const char* keys;      // must end with the Esc that leaves the dialog
    std::vector<SettingsBytes> stores;
    bool fargoBatIsAFolder = false;
};

// LPT1, LPT2, COM1 and COM2. Codes 0 to 3 are parallel ports and 4 to 7 serial ones, so the entry
// after LPT2 (1) is COM1 (4).
const std::vector<std::uint8_t> kTwoOfEach{0, 1, 4, 5};

// E opens the list of the current line, and a second E takes the entry it stands on. In
// NoWrapAtEitherEndOfTheList, U stays on line one, E E stores the unchanged port, eight D stop on
// line eight, and E D E there sets byte 8 to 1. Line five sets byte 5, since the dither byte 4 has
// no line here. Measured grays ask for the number of levels first, where E takes four and U E two,
// and are stored together after the last value.
const DialogCase kDialogCases[] = {
    {"EscOnTheListStoresNothing", {0, 1, 0, 0}, kTwoOfEach, nullptr, "X", {}},
    {"PortListOpensOnTheCurrentPort", {5, 1, 0, 0}, kTwoOfEach, nullptr, "E E X", {{5, 1, 0, 0}}},
    {"PortMovesFromTheCurrentEntry", {1, 1, 0, 0}, kTwoOfEach, nullptr, "E D E X", {{4, 1, 0, 0}}},
    {"AbsentCurrentPortOpensOnTheFirstEntry",
     {5, 1, 0, 0},
     {0, 4},
     nullptr,
     "E E X",
     {{0, 1, 0, 0}}},
    {"LastPortOfTheList", {0, 1, 0, 0}, kTwoOfEach, nullptr, "E D D D D E X", {{5, 1, 0, 0}}},
    {"EmulatorAfterTheSerialPorts",
     {5, 1, 0, 0},
     {0, 4, 5, 8, 9},
     nullptr,
     "E D E X",
     {{8, 1, 0, 0}}},
    {"SilverLinkOpensOnItsEntry",
     {9, 1, 0, 0},
     {0, 4, 5, 8, 9, 10},
     nullptr,
     "E D E X",
     {{10, 1, 0, 0}}},
    {"NoPortAtAllEnterStoresLpt1", {6, 0, 0, 0}, {}, nullptr, "E E X", {{0, 0, 0, 0}}},
    {"NoPortAtAllEscStoresNothing", {6, 0, 0, 0}, {}, nullptr, "E X X", {}},
    {"EscInThePortListStoresNothing", {0, 1, 0, 0}, kTwoOfEach, nullptr, "E D X X", {}},
    {"CompressionOffAlsoClearsOneLine",
     {0, 1, 1, 0},
     kTwoOfEach,
     nullptr,
     "D E D E X",
     {{0, 0, 0, 0}}},
    {"CompressionOnLeavesOneLine", {0, 0, 0, 0}, kTwoOfEach, nullptr, "D E U E X", {{0, 1, 0, 0}}},
    {"EqualChoiceIsStoredToo", {0, 1, 1, 0}, kTwoOfEach, nullptr, "D E E X", {{0, 1, 1, 0}}},
    {"OneLineOnAlsoTurnsCompressionOn",
     {0, 0, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D E U E X",
     {{0, 1, 1, 0}}},
    {"OneLineOffLeavesCompression",
     {0, 1, 1, 0},
     kTwoOfEach,
     nullptr,
     "D D E D E X",
     {{0, 1, 0, 0}}},
    {"AutoCompileWithoutFargoBatStoresNo",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D E U E X",
     {{0, 1, 0, 0}}},
    {"AutoCompileWithFargoBat",
     {0, 1, 0, 0},
     kTwoOfEach,
     "compile/fargo.bat",
     "D D D E U E X",
     {{0, 1, 0, 1}}},
    {"AutoCompileFindsOtherLetterCase",
     {0, 1, 0, 0},
     kTwoOfEach,
     "COMPILE/Fargo.Bat",
     "D D D E U E X",
     {{0, 1, 0, 1}}},
    {"FargoBatOutsideCompileFolderDoesNotCount",
     {0, 1, 0, 0},
     kTwoOfEach,
     "fargo.bat",
     "D D D E U E X",
     {{0, 1, 0, 0}}},
    {"AFolderNamedFargoBatDoesNotCount",
     {0, 1, 0, 0},
     kTwoOfEach,
     "compile/fargo.bat",
     "D D D E U E X",
     {{0, 1, 0, 0}},
     true},
    {"AutoCompileNoWithFargoBat",
     {0, 1, 0, 1},
     kTwoOfEach,
     "compile/fargo.bat",
     "D D D E D E X",
     {{0, 1, 0, 0}}},
    {"EscInYesNoStoresNothing", {0, 1, 0, 0}, kTwoOfEach, nullptr, "D E D X X", {}},
    {"EscInYesNoKeepsTheLine",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D E X E U E X",
     {{0, 1, 1, 0}}},
    {"ChosenLineStaysAfterAChoice",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D E U E E D E X",
     {{0, 1, 1, 0}, {0, 1, 0, 0}}},
    {"PortChoiceComesBackToLineOne",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "E D E E D D E X",
     {{1, 1, 0, 0}, {5, 1, 0, 0}}},
    {"NoWrapAtEitherEndOfTheList",
     {0, 1, 0, 1, 0, 0, 1},
     kTwoOfEach,
     nullptr,
     "U E E D D D D D D D D E D E X",
     {{0, 1, 0, 1, 0, 0, 1}, {0, 1, 0, 1, 0, 0, 1, 0, 1}}},
    {"ViewerAlongYes",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D D D E U E X",
     {{0, 1, 0, 0, 0, 0, 1}}},
    {"ViewerAlongNo",
     {0, 1, 0, 0, 0, 0, 1},
     kTwoOfEach,
     nullptr,
     "D D D D D E D E X",
     {{0, 1, 0, 0, 0, 0, 0}}},
    {"EscInViewerAlongStoresNothing",
     {0, 1, 1, 0, 0, 0, 1},
     kTwoOfEach,
     nullptr,
     "D D D D D E X X",
     {}},
    {"ViewerAlongKeepsTheTarget",
     {0, 1, 0, 0, 0, 3},
     kTwoOfEach,
     nullptr,
     "D D D D D E U E X",
     {{0, 1, 0, 0, 0, 3, 1}}},
    {"TargetTi89IsTheLastOfItsList",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D D E D D D D E X",
     {{0, 1, 0, 0, 0, 3}}},
    {"TargetKeepsTheViewerAlong",
     {0, 1, 0, 0, 0, 0, 1},
     kTwoOfEach,
     nullptr,
     "D D D D E D E X",
     {{0, 1, 0, 0, 0, 1, 1}}},
    {"TargetListOpensOnTheCurrentTarget",
     {4, 1, 0, 0, 0, 2},
     kTwoOfEach,
     nullptr,
     "D D D D E U E X",
     {{4, 1, 0, 0, 0, 1}}},
    {"TargetBackToTi92",
     {0, 1, 0, 0, 0, 3},
     kTwoOfEach,
     nullptr,
     "D D D D E U U U E X",
     {{0, 1, 0, 0, 0, 0}}},
    {"EscInTheTargetListStoresNothing",
     {0, 1, 0, 0, 0, 2},
     kTwoOfEach,
     nullptr,
     "D D D D E D X X",
     {}},
    {"ColourToGrayLuminanceThenAverage",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D D D D E D E E U E X",
     {{0, 1, 0, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 0, 0, 0}}},
    {"CalculatorGraysInLight",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D D D D D E D E X",
     {{0, 1, 0, 0, 0, 0, 0, 0, 1}}},
    {"MeasuredGraysOfFourLevels",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D D D D D E D D E E 10E 90E 160E 240E X",
     {{0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 10, 90, 160, 240}}},
    {"MeasuredGraysEnterKeepsAGray",
     {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 90, 160, 240},
     kTwoOfEach,
     nullptr,
     "D D D D D D D E D D E E E 100E E E X",
     {{0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 10, 100, 160, 240}}},
    {"MeasuredGraysOfTwoLevels",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D D D D D E D D E U E 30E 220E X",
     {{0, 1, 0, 0, 0, 0, 0, 0, 2, 30, 220}}},
    {"MeasuredGraysEscStoresNothing",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D D D D D E D D E E 10E 90E X X",
     {}},
    {"MeasuredGraysThatDoNotRiseStoreNothing",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D D D D D E D D E E 10E 90E 90E 240E E X",
     {}},
    {"MeasuredGrayOver255IsAskedAgain",
     {0, 1, 0, 0},
     kTwoOfEach,
     nullptr,
     "D D D D D D D E D D E U E 300E E 5E 250E X",
     {{0, 1, 0, 0, 0, 0, 0, 0, 2, 5, 250}}},
    {"EscInColourToGrayStoresNothing",
     {0, 1, 0, 0, 0, 0, 0, 1},
     kTwoOfEach,
     nullptr,
     "D D D D D D E U X X",
     {}},
};

void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigDialogKeys : public ::testing::TestWithParam<DialogCase> {};

TEST_P(ConfigDialogKeys, StoreTheChosenSettings) {
    const DialogCase& c = GetParam();
    DialogRig rig(c.start, c.ports);
    // fargoBat goes onto the simulated disk either as a folder or as a file with content; null
    // leaves the disk without it.
    if (c.fargoBat && c.fargoBatIsAFolder) rig.pc.files.folders.insert(c.fargoBat);
    if (c.fargoBat && !c.fargoBatIsAFolder) rig.pc.files.put(c.fargoBat, "@echo off\r\n");
    // Taken before the dialog runs, so it holds the main menu alone.
    const TextPage before = rig.pc.screen.page();
    rig.script(c.keys);
    // A failure ends the test here, because the checks below describe the state after the dialog
    // has returned.
    ASSERT_FALSE(rig.runUntilKeysRunOut()) << "the dialog did not end with the last Esc";
    EXPECT_TRUE(rig.pc.keys.queue.empty()) << "the dialog ended before the script did";
    // A store that repeats the values already there counts as well, as in EqualChoiceIsStoredToo.
    EXPECT_EQ(storesText(rig.pc.program.stores), storesText(c.stores));
    // The settings in memory must follow the last store, or keep the start values when there was
    // none.
    SettingsBytes expected = c.stores.empty() ? c.start : c.stores.back();
    const Settings& s = rig.app->settings;
    // The nine bytes before the measured grays, put together from the fields in their stored
    // order. The measured grays themselves are checked only through the stores above.
    EXPECT_EQ(bytesText({s.portCode, s.useCompression, s.useOneLineCompression, s.autoCompile,
                         static_cast<std::uint8_t>(s.dither), static_cast<std::uint8_t>(s.target),
                         s.sendViewer, static_cast<std::uint8_t>(s.gray),
                         static_cast<std::uint8_t>(s.levelGrays.kind)},
                        9),
              bytesText(expected, 9));
    EXPECT_TRUE(rig.pc.screen.page() == before) << "the main menu is not back as it was";
    // A screen copy put on the stack when a window opened must be off it again, also when Esc left
    // a nested list.
    EXPECT_TRUE(rig.app->ui.stack.copies.empty());
    EXPECT_EQ(rig.pc.files.openInputs, 0) << "fargo.bat left open";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigDialogKeys, ::testing::ValuesIn(kDialogCases),
                         NamedByPrint{});

// The number of lines in the configuration list. The tables and loops below go by it, so a further
// line needs its text in each table.
constexpr int kShownLines = 8;
// A script that ends inside the dialog, and what the screen holds then. A line may be shorter than
// the widest one, as the test pads it; stores is the number of stores made by that time.
struct ShownCase {
    SettingsBytes start;
    const char* keys;  // typed before the screen is read
    const char* lines[kShownLines];
    int highlightedLine;  // 0 to kShownLines - 1
    std::size_t stores;
};

TEST(ConfigDialogScreen, ShowsAlignedLinesWithTheCurrentValues) {
    const ShownCase cases[] = {
        {{0, 1, 0, 0},
         "",
         {"            GlimTAP port: LPT1", "         Use Compression: Yes ",
          "Use One-Line Compression: No  ", "            Auto-Compile: No  ",
          "              Calculator: TI-92", "       Send Viewer Along: No  ",
          "          Colour to Gray: Average", "        Calculator Grays: Even"},
         0,
         0},
        {{7, 0, 0, 1},
         "",
         {"            GlimTAP port: COM4", "         Use Compression: No  ",
          "Use One-Line Compression: No  ", "            Auto-Compile: Yes ",
          "              Calculator: TI-92", "       Send Viewer Along: No  ",
          "          Colour to Gray: Average", "        Calculator Grays: Even"},
         0,
         0},
        {{3, 1, 1, 0},
         "",
         {"            GlimTAP port: LPT4", "         Use Compression: Yes ",
          "Use One-Line Compression: Yes ", "            Auto-Compile: No  ",
          "              Calculator: TI-92", "       Send Viewer Along: No  ",
          "          Colour to Gray: Average", "        Calculator Grays: Even"},
         0,
         0},
        {{4, 1, 0, 1},
         "",
         {"            GlimTAP port: COM1", "         Use Compression: Yes ",
          "Use One-Line Compression: No  ", "            Auto-Compile: Yes ",
          "              Calculator: TI-92", "       Send Viewer Along: No  ",
          "          Colour to Gray: Average", "        Calculator Grays: Even"},
         0,
         0},
        {{0, 1, 0, 0, 0, 0, 1, 1},
         "D D D D D D",
         {"            GlimTAP port: LPT1", "         Use Compression: Yes ",
          "Use One-Line Compression: No  ", "            Auto-Compile: No  ",
          "              Calculator: TI-92", "       Send Viewer Along: Yes ",
          "          Colour to Gray: Luminance", "        Calculator Grays: Even"},
         6,
         0},
        // The calculator and the viewer from their own bytes, the longest title widening all.
        {{0, 1, 0, 0, 0, 2, 1},
         "",
         {"            GlimTAP port: LPT1", "         Use Compression: Yes ",
          "Use One-Line Compression: No  ", "            Auto-Compile: No  ",
          "              Calculator: Voyage 200", "       Send Viewer Along: Yes ",
          "          Colour to Gray: Average", "        Calculator Grays: Even"},
         0,
         0},
        {{0, 1, 0, 0, 0, 3, 0},
         "D D D D",
         {"            GlimTAP port: LPT1", "         Use Compression: Yes ",
          "Use One-Line Compression: No  ", "            Auto-Compile: No  ",
          "              Calculator: TI-89", "       Send Viewer Along: No  ",
          "          Colour to Gray: Average", "        Calculator Grays: Even"},
         4,
         0},
        // Auto-compile refused (no fargo.bat): No when the list comes back, on that line.
        {{0, 1, 0, 0},
         "D D D E U E",
         {"            GlimTAP port: LPT1", "         Use Compression: Yes ",
          "Use One-Line Compression: No  ", "            Auto-Compile: No  ",
          "              Calculator: TI-92", "       Send Viewer Along: No  ",
          "          Colour to Gray: Average", "        Calculator Grays: Even"},
         3,
         1},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(bytesText(c.start) + " after \"" + c.keys + "\"");
        DialogRig rig(c.start, kTwoOfEach);
        rig.script(c.keys);
        // No script here ends with the Esc that leaves the dialog, so it must still be waiting.
        // Had it returned, the screen read below would be the main menu again.
        ASSERT_TRUE(rig.runUntilKeysRunOut());
        const sim::SimScreen& screen = rig.pc.screen;
        EXPECT_TRUE(rowHolds(screen, 30, 9, "Morvane Configuration"));
        // The lines are as wide as the longest value makes them, centred alike.
        int width = 0;
        // The labels with their colon and blank take 26 columns, so the longest value decides:
        // Average gives 33, Luminance 35 and Voyage 200 gives 36.
        for (const char* line : c.lines)
            width = std::max(width, static_cast<int>(std::strlen(line)));
        // The halving drops the remainder: a width of 33 starts at 40 - 16 = 24 and one of 36 at
        // 40 - 18 = 22.
        const int column = 40 - width / 2;
        for (int line = 0; line < kShownLines; ++line) {
            std::string padded = c.lines[line];
            // With the padding the comparison also needs blanks on the screen after a short value,
            // not remains of something drawn before.
            padded.resize(static_cast<std::size_t>(width), ' ');
            EXPECT_TRUE(rowHolds(screen, column, 11 + line, padded));
            // The same 32 cells from column 24 are checked whatever the width of the text: 0x4F
            // marks the chosen line and 0x1F the others.
            EXPECT_TRUE(
                attrsAre(screen, 24, 11 + line, 32, line == c.highlightedLine ? 0x4F : 0x1F));
        }
        // Opening the dialog and moving through it must store nothing; only the last script, which
        // takes an auto-compile entry, makes a store.
        EXPECT_EQ(rig.pc.program.stores.size(), c.stores);
    }
}

// A machine with only the emulator's link: beneath the dialog, why the other kinds are missing,
// while the list and the port list are up; gone with the dialog.
TEST(ConfigDialogScreen, SaysWhyAKindOfPortIsNotOffered) {
    const std::vector<std::string> absent = {
        "LPT1-LPT4: no parallel port in /dev",
        "COM1-COM4: no permission on /dev/ttyUSB0; join the group dialout",
        "USB1-USB4: no SilverLink plugged in"};
    // The empty script stops in the configuration list, E stops in the port list above it, and X
    // leaves the dialog.
    for (const char* keys : {"", "E", "X"}) {
        SCOPED_TRACE(keys);
        DialogRig rig({0, 1, 0, 0}, {kEmulatorPortCode});
        // This can follow the set-up of the rig because the dialog has not run yet.
        rig.pc.ports.absent = absent;
        const TextPage before = rig.pc.screen.page();
        rig.script(keys);
        // Here the dialog returns with a key script that is used up, so it is called directly and
        // the screen is compared with the one before it.
        if (std::string(keys) == "X") {
            configurationDialog(*rig.app);
            EXPECT_TRUE(rig.pc.screen.page() == before) << "the lines go with the dialog";
            continue;
        }
        ASSERT_TRUE(rig.runUntilKeysRunOut());
        for (std::size_t i = 0; i < absent.size(); ++i) {
            // Each reason is centred by its own length, one row after the other from row 22: the
            // first has 35 characters and starts at 40 - 17 = 23.
            EXPECT_TRUE(rowHolds(rig.pc.screen, 40 - static_cast<int>(absent[i].size()) / 2,
                                 22 + static_cast<int>(i), absent[i]));
        }
    }
}

TEST(ConfigDialogScreen, ALongPortNameKeepsTheColonsInOneColumn) {
    // Emulator is one letter longer than Average and widens the lines, while USB1 and USB4 are
    // shorter and leave the width to Average.
    for (std::uint8_t code : {8, 9, 12}) {
        SCOPED_TRACE(portName(code));
        DialogRig rig({code, 1, 0, 1}, {0, 4, 8, 9, 10, 11, 12});
        ASSERT_TRUE(rig.runUntilKeysRunOut());
        // 26 columns for label, colon and blank, then the longest value, at least the 7 of
        // Average. Emulator gives 34 and starts at column 23; USB1 gives 33 and starts at 24.
        int width = 26 + std::max(7, static_cast<int>(portName(code).size()));
        int column = 40 - width / 2;
        const std::string values[kShownLines] = {portName(code), "Yes", "No",      "Yes",
                                                 "TI-92",        "No",  "Average", "Even"};
        for (int line = 0; line < kShownLines; ++line) {
            std::string shown = rig.pc.screen.textAt(column, 11 + line, width);
            // The text is read from the same column for each line, so finding the colon at 24
            // every time means that the colons stand below each other.
            EXPECT_EQ(shown.find(": "), 24u) << shown;
            // Compares only as many characters as the value has, since blanks may follow it.
            EXPECT_EQ(shown.substr(26, values[line].size()), values[line]) << shown;
        }
    }
}

TEST(ConfigDialogScreen, NestedListsOpenOnTheCurrentValue) {
    struct Nested {
        const char* keys;
        SettingsBytes start;
        int titleColumn;
        const char* title;
        int highlightedRow;
    };
    // A two-entry list has its title on row 12 and entries on rows 14 and 15;
    // the four-port list its title on row 11 and entries on rows 13 to 16.
    const Nested cases[] = {
        {"D E", {0, 1, 0, 0}, 32, "Use Compression?", 14},
        {"D E", {0, 0, 0, 0}, 32, "Use Compression?", 15},
        {"D D E", {0, 1, 1, 0}, 28, "Use One-Line Compression?", 14},
        {"D D D E", {0, 1, 0, 0}, 34, "Auto compile?", 15},
        {"E", {4, 1, 0, 0}, 35, "Select Port", 15},
    };
    for (const Nested& c : cases) {
        SCOPED_TRACE(c.title + std::string(" from ") + bytesText(c.start));
        DialogRig rig(c.start, kTwoOfEach);
        rig.script(c.keys);
        ASSERT_TRUE(rig.runUntilKeysRunOut());
        // The port list has four entries instead of two, which puts its title one row higher.
        int titleRow = std::string(c.title) == "Select Port" ? 11 : 12;
        EXPECT_TRUE(rowHolds(rig.pc.screen, c.titleColumn, titleRow, c.title));
        // One cell of the row is enough to tell the chosen entry from the others.
        EXPECT_EQ(rig.pc.screen.attrAt(40, c.highlightedRow), 0x4F);
    }
}

TEST(ConfigDialogScreen, EscInANestedListGivesBackTheWholeConfigurationList) {
    // Both lists were drawn over the configuration list; after Esc in them and
    // a move back to line 1 the screen must equal the first drawing.
    for (const char* keys : {"D E X U", "E X", "D D D E D X U U U"}) {
        // Each script must end on line one, or the highlight alone would make the pages differ:
        // the last one goes down three lines, moves in the Yes/No list, leaves it with Esc and
        // goes up three.
        SCOPED_TRACE(keys);
        // This rig gets no keys, so its page is the first drawing that the other one is compared
        // with.
        DialogRig first({0, 1, 0, 0}, kTwoOfEach);
        ASSERT_TRUE(first.runUntilKeysRunOut());
        DialogRig rig({0, 1, 0, 0}, kTwoOfEach);
        rig.script(keys);
        ASSERT_TRUE(rig.runUntilKeysRunOut());
        EXPECT_TRUE(rig.pc.screen.page() == first.pc.screen.page());
        EXPECT_TRUE(rig.pc.program.stores.empty());
    }
}

TEST(ConfigDialogStore, AFailedStoreEndsTheProgramWithTheReadOnlyLine) {
    // failFrom is the index of the first store that fails, counted from 0, and storedBefore the
    // number that succeed before it. With 1, the port taken by E E is stored and the next choice,
    // E D E, fails.
    struct Failing {
        const char* keys;
        int failFrom;
        std::size_t storedBefore;
    };
    for (const Failing& c :
         {Failing{"D E D E", 0, 0}, Failing{"E E E D E", 1, 1}, Failing{"D D D E E", 0, 0}}) {
        SCOPED_TRACE(c.keys);
        DialogRig rig({0, 1, 0, 0}, kTwoOfEach);
        rig.pc.program.storeError = "No space left on device";
        rig.pc.program.storeErrorFrom = c.failFrom;
        rig.script(c.keys);
        // There are three ways out. A normal return and a request for another key both mean that
        // the program went on, so only ProgramExit passes.
        try {
            configurationDialog(*rig.app);
            ADD_FAILURE() << "the dialog returned after a failed store";
        } catch (const sim::ProgramExit& e) {
            EXPECT_EQ(e.code, 255);
            // \a is the bell character, which the expected line holds just before the path.
            EXPECT_EQ(e.line, "Error: \a/opt/morvane/morvane is Read-Only !");
        } catch (const sim::OutOfKeys&) {
            ADD_FAILURE() << "the program went on after a failed store";
        }
        // A failed store is not added to the list, so the count stays at what went through before
        // it.
        EXPECT_EQ(rig.pc.program.stores.size(), c.storedBefore);
    }
}

TEST(PortList, ParallelPortsFirstThenSerialEachByNumber) {
    // The ports found, and the labels and codes the list must then hold, entry by entry.
    struct PortCase {
        std::vector<std::uint8_t> present;
        std::vector<std::string> labels;
        std::vector<int> codes;
    };
    // The order in which ports are found does not matter, and one found twice is listed once: 6,
    // 6, 2 gives LPT3 and COM3. Codes above 12, here 13 and 255, are left out. The emulator (8)
    // stands after the serial ports and before USB1 (9).
    const PortCase cases[] = {
        {{}, {}, {}},
        {{0, 1, 4, 5}, {"LPT1", "LPT2", "COM1", "COM2"}, {0, 1, 4, 5}},
        {{7, 3, 0}, {"LPT1", "LPT4", "COM4"}, {0, 3, 7}},
        {{6, 6, 2}, {"LPT3", "COM3"}, {2, 6}},
        {{0, 1, 2, 3, 4, 5, 6, 7},
         {"LPT1", "LPT2", "LPT3", "LPT4", "COM1", "COM2", "COM3", "COM4"},
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {{10, 8, 4, 9}, {"COM1", "Emulator", "USB1", "USB2"}, {4, 8, 9, 10}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {"LPT1", "LPT2", "LPT3", "LPT4", "COM1", "COM2", "COM3", "COM4", "Emulator", "USB1",
          "USB2", "USB3", "USB4"},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{8, 13, 255}, {"Emulator"}, {8}},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.labels));
        sim::SimPc pc;
        // Has to be set before buildPortList runs, as the list is made from it.
        pc.ports.present = c.present;
        AppState app(pc.platform);
        buildPortList(app);
        const PortList& list = app.portList;
        EXPECT_EQ(list.list.slots[0], "Select Port");
        // A wrong count ends the test, since the loop below indexes the slots and codes by the
        // expected number of labels.
        ASSERT_EQ(list.count, c.labels.size());
        for (std::size_t k = 0; k < c.labels.size(); ++k) {
            // Slot 0 holds the title, so entry k is at k + 1, and codes is shifted by one in the
            // same way to keep label and code under one index.
            EXPECT_EQ(list.list.slots[k + 1], c.labels[k]);
            EXPECT_EQ(list.codes[k + 1], c.codes[k]);
        }
        // An empty slot must follow the last entry, even with all 13 ports, where it is slot 14.
        EXPECT_EQ(list.list.slots[list.count + 1], "");
    }
}

}  // namespace
}  // namespace mv::test
