// Start-up check of the program file and the settings it starts with, on the
// simulated PC.
#include <algorithm>
#include <functional>

#include "tests/support/Support.h"

namespace mv::test {
namespace {

// Covers the first four settings only; the remaining bytes of the result are zero whatever the
// other settings hold. Callers must not compare it with a whole stored block.
SettingsBytes bytesOfSettings(const Settings& s) {
    return {s.portCode, s.useCompression, s.useOneLineCompression, s.autoCompile};
}

// Runs the whole program on a simulated PC whose probe reports a problem. It must end with the
// right code and message before it touches the screen, the keyboard, a port or the program file.
TEST(ProgramFileProbe, AProblemEndsTheProgramBeforeAnythingIsDrawn) {
    struct ProbeCase {
        const char* name;
        std::optional<ProgramFileProblem> problem;
        int code;
        // The message starts the path with a bell character. In the last case the escape and
        // carriage return inside the path must come out as the visible text \e and \r, while the
        // harmless characters around them stay as they are.
        std::string line;
        std::string path = "/srv/tools/morvane";
    };
    const ProbeCase cases[] = {
        {"read-only", ProgramFileProblem{ProgramFileFault::readOnly, "Read-only file system"}, 255,
         "Error: \a/srv/tools/morvane is Read-Only !"},
        {"damaged", ProgramFileProblem{ProgramFileFault::damaged, "found 0 times"}, 254,
         "Error: \a/srv/tools/morvane is damaged (no single settings block) !"},
        // The path is the folder's name, whatever it holds: it must not drive the terminal.
        {"read-only in a folder named with escapes",
         ProgramFileProblem{ProgramFileFault::readOnly, "Read-only file system"}, 255,
         "Error: \a/srv/t\\e[2J\\rools/morvane is Read-Only !", "/srv/t\x1b[2J\rools/morvane"},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimPc pc;
        pc.program.programPath = c.path;
        pc.program.probeProblem = c.problem;
        // A port is made available so that a count of zero opens means the program did not try,
        // not that there was nothing to open.
        pc.ports.present = {0};
        // Taken before the run, as the page can only be compared with what it held earlier.
        const TextPage before = pc.screen.page();
        // The simulated platform reports the end of the program by throwing ProgramExit, so
        // returning normally from runMorvane counts as a failure.
        try {
            runMorvane(pc.platform);
            ADD_FAILURE() << "the program ran on";
        } catch (const sim::ProgramExit& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.line, c.line);
        }
        EXPECT_TRUE(pc.screen.page() == before);
        EXPECT_EQ(pc.screen.cursorShape, 0x0607) << "the cursor was touched";
        EXPECT_EQ(pc.keys.reads, 0);
        EXPECT_EQ(pc.ports.opens, 0);
        EXPECT_TRUE(pc.program.stores.empty());
    }
}

TEST(ProgramFileProbe, TheSettingsComeFromTheProgramImage) {
    // Values the program never writes take the fresh value; one-line
    // compression holds only with compression.
    struct LoadCase {
        SettingsBytes image;
        SettingsBytes settings;
    };
    // Each byte is judged on its own first. In {0, 2, 1, 0} the 2 is not accepted and becomes the
    // fresh 1, so one-line compression may stay on. In {0, 0, 1, 0} compression is validly off, so
    // one-line compression is dropped. Port code 12 is still taken, while 13 falls back to 0.
    const LoadCase cases[] = {
        {{0, 1, 0, 0}, {0, 1, 0, 0}},         {{5, 0, 0, 1}, {5, 0, 0, 1}},
        {{7, 1, 1, 1}, {7, 1, 1, 1}},         {{3, 1, 1, 0}, {3, 1, 1, 0}},
        {{8, 0, 0, 0}, {8, 0, 0, 0}},         {{0, 2, 1, 0}, {0, 1, 1, 0}},
        {{12, 1, 0, 0}, {12, 1, 0, 0}},       {{13, 0, 0, 0}, {0, 0, 0, 0}},
        {{0, 0, 1, 0}, {0, 0, 0, 0}},         {{2, 1, 0, 9}, {2, 1, 0, 0}},
        {{255, 255, 255, 255}, {0, 1, 0, 0}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.image));
        sim::SimPc pc;
        pc.program.stored = c.image;
        AppState app(pc.platform);
        probeProgramFile(app);
        EXPECT_EQ(pc.program.probes, 1);
        EXPECT_EQ(bytesOfSettings(app.settings), c.settings);
        // Correcting odd values happens in memory only. Writing them back at start-up would change
        // the file without the user having asked for it.
        EXPECT_TRUE(pc.program.stores.empty()) << "start-up wrote the program file";
    }
}

// Sets the fields directly and stores without a probe, so the result depends on the field order
// used by the store and not on what was loaded.
TEST(ProgramFileStore, WritesTheFourSettingsInTheirOrder) {
    const Settings cases[] = {{0, 1, 0, 0}, {6, 1, 1, 0}, {4, 0, 0, 1}, {3, 1, 0, 1}};
    for (const Settings& s : cases) {
        sim::SimPc pc;
        AppState app(pc.platform);
        app.settings = s;
        storeSettings(app);
        ASSERT_EQ(pc.program.stores.size(), 1u);
        const SettingsBytes want = bytesOfSettings(s);
        // Only four bytes are compared, because bytesOfSettings leaves the later ones zero while
        // the store fills them from the other settings.
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + 4, pc.program.stores[0].begin()));
    }
}

}  // namespace
}  // namespace mv::test

namespace mv::test {
namespace {

// The fifth byte: the dither mode, kept by a store and read back at the next start;
// values the program never writes read as none.
TEST(ProgramFileStore, TheDitherModeSurvivesAStore) {
    for (DitherMode mode :
         {DitherMode::none, DitherMode::floydSteinberg, DitherMode::atkinson, DitherMode::bayer}) {
        SCOPED_TRACE(ditherModeName(mode));
        sim::SimPc pc;
        AppState app(pc.platform);
        // A port code other than the default shows whether adding the dither byte has shifted or
        // overwritten the first one.
        app.settings.portCode = 5;
        app.settings.dither = mode;
        storeSettings(app);
        ASSERT_EQ(pc.program.stores.size(), 1u);
        EXPECT_EQ(pc.program.stores.back()[0], 5) << "the port byte keeps its meaning";
        // Hands the stored block to the simulated program file as its content, so that the second
        // AppState starts the way a new run of the program would.
        pc.program.stored = pc.program.stores.back();
        AppState next(pc.platform);
        probeProgramFile(next);
        EXPECT_EQ(next.settings.dither, mode);
        EXPECT_EQ(next.settings.portCode, 5);
    }
    // An unknown dither value must not spoil its neighbours: the four bytes before it are still
    // read as {2, 1, 1, 0}.
    for (std::uint8_t never : {4, 9, 255}) {
        sim::SimPc pc;
        pc.program.stored = {2, 1, 1, 0, never};
        AppState app(pc.platform);
        probeProgramFile(app);
        EXPECT_EQ(app.settings.dither, DitherMode::none) << int(never);
        EXPECT_EQ(bytesOfSettings(app.settings), (SettingsBytes{2, 1, 1, 0}));
    }
}

// The sixth byte: the calculator, kept by a store and read back at the next start;
// values the program never writes read as the TI-92.
TEST(ProgramFileStore, TheTargetSurvivesAStore) {
    for (CalcTarget target :
         {CalcTarget::ti92, CalcTarget::ti92plus, CalcTarget::v200, CalcTarget::ti89}) {
        SCOPED_TRACE(targetTitle(target));
        sim::SimPc pc;
        AppState app(pc.platform);
        app.settings.portCode = 9;
        // The byte just before the target gets a value other than none, so a store that put the
        // target one place too early would be noticed.
        app.settings.dither = DitherMode::bayer;
        app.settings.target = target;
        storeSettings(app);
        ASSERT_EQ(pc.program.stores.size(), 1u);
        // The target is stored as the plain number of its enumerator. Renumbering CalcTarget would
        // therefore change the meaning of program files already stored.
        EXPECT_EQ(pc.program.stores.back()[5], static_cast<std::uint8_t>(target));
        pc.program.stored = pc.program.stores.back();
        AppState next(pc.platform);
        probeProgramFile(next);
        EXPECT_EQ(next.settings.target, target);
        EXPECT_EQ(next.settings.dither, DitherMode::bayer)
            << "the byte before it keeps its meaning";
        EXPECT_EQ(next.settings.portCode, 9);
    }
    for (std::uint8_t never : {4, 92, 255}) {
        sim::SimPc pc;
        // Byte 4 holds 3, which reads as the Bayer mode, and byte 5 an unknown target. The target
        // falls back alone while the dither mode beside it is kept.
        pc.program.stored = {2, 1, 1, 0, 3, never};
        AppState app(pc.platform);
        probeProgramFile(app);
        EXPECT_EQ(app.settings.target, CalcTarget::ti92) << int(never);
        EXPECT_EQ(app.settings.dither, DitherMode::bayer) << int(never);
    }
}

}  // namespace
}  // namespace mv::test

namespace mv::test {
namespace {

// Two copies of the program open at once on one program file: each store writes only
// the bytes its own user changed, so neither undoes what the other stored meanwhile.
TEST(ProgramFileStore, TwoProgramsOpenAtOnceKeepEachOthersChanges) {
    // Describes two edits made by two running copies, together with the block before and after
    // both stores. Bytes left out of a list are zero.
    struct TwoCase {
        const char* what;
        SettingsBytes start;
        std::function<void(Settings&)> first, second;
        SettingsBytes after;
    };
    // In the first case the second copy still has compression on when it turns one-line
    // compression off, yet the result must keep the first copy's 0. In the case with port byte 200
    // both copies use a replacement value in memory, but neither changed the port, so 200 stays in
    // the file.
    const TwoCase cases[] = {
        {"compression off, then one-line off",
         {0, 1, 1, 0, 0},
         [](Settings& s) { s.useCompression = s.useOneLineCompression = 0; },
         [](Settings& s) { s.useOneLineCompression = 0; },
         {0, 0, 0, 0, 0}},
        {"compression off, then auto compile on",
         {0, 1, 0, 0, 0},
         [](Settings& s) { s.useCompression = 0; },
         [](Settings& s) { s.autoCompile = 1; },
         {0, 0, 0, 1, 0}},
        {"a port, then a dither mode",
         {0, 1, 0, 0, 0},
         [](Settings& s) { s.portCode = 9; },
         [](Settings& s) { s.dither = DitherMode::bayer; },
         {9, 1, 0, 0, static_cast<std::uint8_t>(DitherMode::bayer)}},
        {"a byte the program does not take stays until its setting changes",
         {200, 1, 0, 0, 0},
         [](Settings& s) { s.autoCompile = 1; },
         [](Settings& s) { s.useCompression = 0; },
         {200, 0, 0, 1, 0}},
        {"the viewer along, then a port",
         {0, 1, 0, 0, 0, 0, 0},
         [](Settings& s) { s.sendViewer = 1; },
         [](Settings& s) { s.portCode = 4; },
         {4, 1, 0, 0, 0, 0, 1}},
        {"a target, then the viewer along",
         {0, 1, 0, 0, 0, 0, 0},
         [](Settings& s) { s.target = CalcTarget::ti89; },
         [](Settings& s) { s.sendViewer = 1; },
         {0, 1, 0, 0, 0, 3, 1}},
        {"a viewer byte the program does not take stays until its setting changes",
         {0, 1, 0, 0, 0, 2, 7},
         [](Settings& s) { s.autoCompile = 1; },
         [](Settings& s) { s.useCompression = 0; },
         {0, 0, 0, 1, 0, 2, 7}},
        {"a target byte the program does not take stays until its setting changes",
         {0, 1, 0, 0, 0, 9, 1},
         [](Settings& s) { s.sendViewer = 0; },
         [](Settings& s) { s.portCode = 5; },
         {5, 1, 0, 0, 0, 9, 0}},
    };
    for (const TwoCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimPc pc;
        pc.program.stored = c.start;
        AppState first(pc.platform);
        AppState second(pc.platform);
        // Both copies load before either stores. The second therefore works from settings that are
        // out of date by the time it writes, which is the situation under test.
        probeProgramFile(first);
        probeProgramFile(second);
        c.first(first.settings);
        storeSettings(first);
        c.second(second.settings);
        storeSettings(second);
        EXPECT_EQ(pc.program.stored, c.after);
        // A later change of the same program writes only its own change again.
        second.settings.portCode = 3;
        // The second copy's earlier store must not make it claim other bytes. In the first case
        // its memory still says compression is on, and storing the new port must leave the file's
        // 0 alone.
        storeSettings(second);
        SettingsBytes later = c.after;
        later[0] = 3;
        EXPECT_EQ(pc.program.stored, later);
    }
}

// The picture's and the calculator's grays, measured ones too, come back from a store as
// they went; grays that do not rise, or kinds the program never writes, read as the fresh.
TEST(ProgramFileStore, TheGraySettingsSurviveAStore) {
    // One combination of gray settings that has to come back unchanged, including the full list of
    // measured grays.
    struct GrayCase {
        const char* name;
        GrayRule rule;
        LevelGrayKind kind;
        std::array<std::uint8_t, kMeasuredGrayCount> measured;
    };
    // The measured values form three groups of two, four and seven grays. They need to rise inside
    // a group but not across groups, so 240 followed by 0 in the second case is valid.
    const GrayCase cases[] = {
        {"luminance, light", GrayRule::luminance, LevelGrayKind::light, LevelGrays{}.measured},
        {"average, measured",
         GrayRule::average,
         LevelGrayKind::measured,
         {10, 240, 0, 90, 160, 230, 1, 30, 70, 110, 150, 190, 250}},
        {"luminance, measured",
         GrayRule::luminance,
         LevelGrayKind::measured,
         {0, 255, 20, 100, 180, 200, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const GrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimPc pc;
        AppState app(pc.platform);
        // Loading first gives the store a state to compare with, as in a real run where the
        // settings are read before the user changes them.
        probeProgramFile(app);
        app.settings.gray = c.rule;
        app.settings.levelGrays.kind = c.kind;
        app.settings.levelGrays.measured = c.measured;
        storeSettings(app);
        ASSERT_EQ(pc.program.stores.size(), 1u);
        // The simulated program file keeps what was stored, so a new AppState on the same PC reads
        // it back without any copying here.
        AppState next(pc.platform);
        probeProgramFile(next);
        EXPECT_EQ(next.settings.gray, c.rule);
        EXPECT_EQ(next.settings.levelGrays.kind, c.kind);
        EXPECT_EQ(next.settings.levelGrays.measured, c.measured);
    }
    // Names a position in the settings block and the bytes placed there; the rest of the simulated
    // block keeps its initial content.
    struct OddCase {
        const char* name;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    // {200, 100} falls and {0, 80, 80, 255} has two equal neighbours, so neither rises strictly
    // and the fresh grays are used. The target in the last case is a value the program takes, and
    // it must leave the gray settings untouched.
    const OddCase odd[] = {
        {"a rule never written", 7, {2}},
        {"a kind never written", 8, {3}},
        {"2-level grays that fall", 9, {200, 100}},
        {"4-level grays with two alike", 11, {0, 80, 80, 255}},
        {"a calculator target, another program's to read", 5, {1}},
    };
    for (const OddCase& c : odd) {
        SCOPED_TRACE(c.name);
        sim::SimPc pc;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) pc.program.stored[c.at + i] = c.bytes[i];
        AppState app(pc.platform);
        probeProgramFile(app);
        // The same fresh values are expected in each case, since the bytes that were not altered
        // hold them already and the altered ones must fall back to them.
        EXPECT_EQ(app.settings.gray, GrayRule::average);
        EXPECT_EQ(app.settings.levelGrays.kind, LevelGrayKind::even);
        EXPECT_EQ(app.settings.levelGrays.measured, LevelGrays{}.measured);
        // Only a change of its own setting rewrites it.
        app.settings.portCode = 4;
        storeSettings(app);
        // The replacement values exist in memory only. Storing a new port code must leave the odd
        // bytes in the file exactly as they were found.
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(pc.program.stored[c.at + i], c.bytes[i]);
    }
}

}  // namespace
}  // namespace mv::test
