// The settings and their keeping in the program file.
#include "platform/TextEscape.h"
#include "shell/Shell.h"

namespace mv {
namespace {

constexpr int kReadOnlyExit = 255;
constexpr int kDamagedProgramExit = 254;

Text readOnlyLine(const std::string& path) {
    return "Error: \a" + escapedText(path) + " is Read-Only !";
}

// The self-check of the program file found no single settings block: a store
// could not know where to write.
Text damagedProgramLine(const std::string& path) {
    return "Error: \a" + escapedText(path) + " is damaged (no single settings block) !";
}

// A file edited by hand may hold values the program never writes; those take
// the fresh value, and one-line compression needs compression. Port codes past
// the eight of the first cables were added later, so every older value keeps
// its meaning.
// The measured grays of a level count are taken together, only when they rise.
constexpr std::size_t kTargetByte = 5;
constexpr std::size_t kSendViewerByte = 6;
constexpr std::size_t kGrayRuleByte = 7;
constexpr std::size_t kLevelGrayKindByte = 8;
constexpr std::size_t kMeasuredGraysByte = 9;

SettingsMask takenAsTheyAre(const SettingsBytes& b) {
    SettingsMask taken{b[0] <= kLastPortCode, b[1] <= 1, b[2] <= 1, b[3] <= 1,
                       b[4] < kDitherModeCount};
    taken[kTargetByte] = b[kTargetByte] < kCalcTargetCount;
    taken[kSendViewerByte] = b[kSendViewerByte] <= 1;
    taken[kGrayRuleByte] = b[kGrayRuleByte] < kGrayRuleCount;
    taken[kLevelGrayKindByte] = b[kLevelGrayKindByte] < kLevelGrayKindCount;
    for (int count : {2, 4, 7}) {
        const std::size_t at =
            kMeasuredGraysByte + static_cast<std::size_t>(measuredGraysAt(count));
        const bool rising = graysRise(&b[at], count);
        for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) taken[at + k] = rising;
    }
    return taken;
}

Settings settingsFrom(const SettingsBytes& b) {
    const SettingsMask taken = takenAsTheyAre(b);
    Settings s;
    if (taken[0]) s.portCode = b[0];
    if (taken[1]) s.useCompression = b[1];
    if (taken[2]) s.useOneLineCompression = b[2];
    if (taken[3]) s.autoCompile = b[3];
    if (taken[4]) s.dither = static_cast<DitherMode>(b[4]);
    if (taken[kTargetByte]) s.target = static_cast<CalcTarget>(b[kTargetByte]);
    if (taken[kSendViewerByte]) s.sendViewer = b[kSendViewerByte];
    if (taken[kGrayRuleByte]) s.gray = static_cast<GrayRule>(b[kGrayRuleByte]);
    if (taken[kLevelGrayKindByte])
        s.levelGrays.kind = static_cast<LevelGrayKind>(b[kLevelGrayKindByte]);
    for (std::size_t i = 0; i < kMeasuredGrayCount; ++i)
        if (taken[kMeasuredGraysByte + i]) s.levelGrays.measured[i] = b[kMeasuredGraysByte + i];
    if (s.useCompression == 0) s.useOneLineCompression = 0;
    return s;
}

SettingsBytes bytesOf(const Settings& s) {
    SettingsBytes b{s.portCode, s.useCompression, s.useOneLineCompression, s.autoCompile,
                    static_cast<std::uint8_t>(s.dither)};
    b[kTargetByte] = static_cast<std::uint8_t>(s.target);
    b[kSendViewerByte] = s.sendViewer;
    b[kGrayRuleByte] = static_cast<std::uint8_t>(s.gray);
    b[kLevelGrayKindByte] = static_cast<std::uint8_t>(s.levelGrays.kind);
    for (std::size_t i = 0; i < kMeasuredGrayCount; ++i)
        b[kMeasuredGraysByte + i] = s.levelGrays.measured[i];
    return b;
}

}  // namespace

void probeProgramFile(AppState& app) {
    ProgramFile& program = app.pc.program;
    if (auto problem = program.probe()) {
        if (problem->fault == ProgramFileFault::damaged) {
            app.pc.process.exitWithLine(kDamagedProgramExit, damagedProgramLine(program.path()));
        }
        app.pc.process.exitWithLine(kReadOnlyExit, readOnlyLine(program.path()));
    }
    const SettingsBytes initial = program.initialSettings();
    app.settings = settingsFrom(initial);
    // A value the program does not take counts as the one it took, so that it is rewritten
    // only when that setting changes.
    const SettingsBytes meant = bytesOf(app.settings);
    const SettingsMask asTheyAre = takenAsTheyAre(initial);
    SettingsBytes known = initial;
    for (std::size_t i = 0; i < kSettingsBytes; ++i)
        if (!asTheyAre[i]) known[i] = meant[i];
    app.storedBytes = known;
}

void storeSettings(AppState& app) {
    const SettingsBytes bytes = bytesOf(app.settings);
    SettingsMask changed{};
    for (std::size_t i = 0; i < kSettingsBytes; ++i)
        changed[i] = !app.storedBytes || bytes[i] != (*app.storedBytes)[i];
    std::optional<std::string> failure = app.pc.program.store(bytes, changed);
    if (failure) app.pc.process.exitWithLine(kReadOnlyExit, readOnlyLine(app.pc.program.path()));
    app.storedBytes = bytes;
}

}  // namespace mv
