// The five settings and their keeping in the program file.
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
Settings settingsFrom(const SettingsBytes& b) {
    Settings s;
    if (b[0] <= kLastPortCode) s.portCode = b[0];
    if (b[1] <= 1) s.useCompression = b[1];
    if (b[2] <= 1) s.useOneLineCompression = b[2];
    if (b[3] <= 1) s.autoCompile = b[3];
    if (b[4] < kDitherModeCount) s.dither = static_cast<DitherMode>(b[4]);
    if (s.useCompression == 0) s.useOneLineCompression = 0;
    return s;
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
    app.settings = settingsFrom(program.initialSettings());
}

void storeSettings(AppState& app) {
    const Settings& s = app.settings;
    SettingsBytes bytes{s.portCode, s.useCompression, s.useOneLineCompression, s.autoCompile,
                        static_cast<std::uint8_t>(s.dither)};
    std::optional<std::string> failure = app.pc.program.store(bytes);
    if (failure) app.pc.process.exitWithLine(kReadOnlyExit, readOnlyLine(app.pc.program.path()));
}

}  // namespace mv
