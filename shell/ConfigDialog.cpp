// Main-menu row 19: the settings through pick lists, each accepted choice
// stored into the program file at once.
#include <algorithm>
#include <cctype>

#include "platform/TextCase.h"
#include "platform/TextEscape.h"
#include "shell/Shell.h"

namespace mv {
namespace {

// Right-aligned so that the colons stand one above the other.
constexpr int kLines = 8;
constexpr const char* kLineLabels[kLines] = {
    "            GlimTAP port: ", "         Use Compression: ", "Use One-Line Compression: ",
    "            Auto-Compile: ", "              Calculator: ", "       Send Viewer Along: ",
    "          Colour to Gray: ", "        Calculator Grays: ",
};

Text grayRuleValue(GrayRule rule) {
    return rule == GrayRule::luminance ? "Luminance" : "Average";
}

Text levelGraysValue(LevelGrayKind kind) {
    return kind == LevelGrayKind::light      ? "Light"
           : kind == LevelGrayKind::measured ? "Measured"
                                             : "Even";
}

Text yesNoValue(std::uint8_t flag) {
    return flag == 1 ? "Yes " : "No  ";
}

void rebuildLines(PickList& config, const Settings& s) {
    Text values[kLines] = {portName(s.portCode),
                           yesNoValue(s.useCompression),
                           yesNoValue(s.useOneLineCompression),
                           yesNoValue(s.autoCompile),
                           targetTitle(s.target),
                           yesNoValue(s.sendViewer),
                           grayRuleValue(s.gray),
                           levelGraysValue(s.levelGrays.kind)};
    // Lines of one length are centred alike, so a longer port name ("Emulator")
    // keeps the colons in one column.
    std::size_t width = values[0].size();
    for (Text& v : values) width = std::max(width, v.size());
    for (int line = 0; line < kLines; ++line) {
        values[line].resize(width, ' ');
        config.slots[line + 1] = kLineLabels[line] + values[line];
    }
}

// "compile\fargo.bat" of the current folder. Names written on another system
// may differ in letter case: the file's name in any case, the folder's as
// written, in capitals or capitalised.
bool fargoBatOpens(Files& files) {
    // A folder of that name opens too on Linux; only a file that reads counts.
    auto readable = [&files](const std::string& path) {
        auto f = files.openRead(path);
        if (!f) return false;
        std::uint8_t first = 0;
        bool ok = !f->read(&first, 1).error;
        f->close();
        return ok;
    };
    if (readable("compile/fargo.bat")) return true;
    for (const char* folder : {"compile", "COMPILE", "Compile"}) {
        for (const std::string& name : files.listFolder(folder)) {
            if (!sameIgnoringCase(name, "fargo.bat")) continue;
            if (readable(std::string(folder) + "/" + name)) return true;
        }
    }
    return false;
}

std::uint8_t askYesNo(Ui& ui, PickList& yesNo, const Text& question, std::uint8_t flag) {
    yesNo.slots[0] = question;
    return pickFromList(ui, yesNo, flag == 1 ? 1 : 2, 2);
}

// Under the dialog, why the port list lacks a kind: the list alone cannot say.
void drawAbsentKinds(AppState& app) {
    std::vector<std::string> lines = app.pc.ports.absentKinds();
    int row = 22;
    for (const std::string& line : lines) {
        if (row >= kRows) break;
        writeCentred(app.pc.screen, row++, shownText(line).substr(0, kColumns - 2));
    }
}

void choosePort(AppState& app) {
    const PortList& ports = app.portList;
    int initial = 1;
    for (int k = 1; k <= ports.count; ++k) {
        if (ports.codes[k] == app.settings.portCode) {
            initial = k;
            break;
        }
    }
    std::uint8_t r = pickFromList(app.ui, ports.list, initial, ports.count);
    if (r == 255) return;
    // With no port at all, Enter gives entry 1, whose code stays 0 (LPT1).
    app.settings.portCode = ports.codes[r];
    storeSettings(app);
}

void chooseTarget(AppState& app) {
    PickList targets;
    targets.slots[0] = "Select Calculator";
    for (int k = 0; k < kCalcTargetCount; ++k)
        targets.slots[k + 1] = targetTitle(static_cast<CalcTarget>(k));
    const int initial = static_cast<int>(app.settings.target) + 1;
    std::uint8_t r = pickFromList(app.ui, targets, initial, kCalcTargetCount);
    if (r == 255) return;
    const auto chosen = static_cast<CalcTarget>(r - 1);
    const bool changed = chosen != app.settings.target;
    app.settings.target = chosen;
    storeSettings(app);
    if (changed) refitPictureOfApp(app);
}

// For each level of a count the user picks, the PC gray that looks like it on the calculator,
// darkest first; Esc anywhere keeps the old grays. False when nothing was entered.
// The level count of the grays to enter or the card to make; 0 on Esc.
int pickLevelCount(AppState& app, const Text& title) {
    PickList counts;
    counts.slots[0] = title;
    counts.slots[1] = "2 levels (1 plane)";
    counts.slots[2] = "4 levels (2 planes)";
    counts.slots[3] = "7 levels (3 planes)";
    const int shown = app.picture.levelCount;
    const std::uint8_t r = pickFromList(app.ui, counts, shown == 2 ? 1 : shown == 7 ? 3 : 2, 3);
    if (r == 255) return 0;
    return r == 1 ? 2 : r == 3 ? 7 : 4;
}

bool enterMeasuredGrays(AppState& app) {
    const int count = pickLevelCount(app, "Grays of how many levels?");
    if (count == 0) return false;
    const std::size_t at = static_cast<std::size_t>(measuredGraysAt(count));
    std::array<std::uint8_t, 7> grays{};
    for (int k = 0; k < count; ++k) {
        const std::uint8_t before =
            app.settings.levelGrays.measured[at + static_cast<std::size_t>(k)];
        const Text prompt = "Level " + std::to_string(k) + (k == 0 ? " (black)" : "") +
                            ", PC gray 0-255 [" + std::to_string(before) + "]";
        for (;;) {
            Text answer = readLine(app.ui, prompt, "");
            if (answer == escapeText()) return false;
            if (answer.empty()) answer = std::to_string(before);
            std::optional<std::int16_t> value = textToInt16(answer);
            if (value && *value >= 0 && *value <= 255) {
                grays[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(*value);
                break;
            }
            showAlert(app.ui, "ERROR:", "A gray is a number from 0 to 255 !", true);
        }
    }
    if (!graysRise(grays.data(), count)) {
        showAlert(app.ui, "ERROR:", "Each level's gray must be above the one before !", true);
        return false;
    }
    for (int k = 0; k < count; ++k)
        app.settings.levelGrays.measured[at + static_cast<std::size_t>(k)] =
            grays[static_cast<std::size_t>(k)];
    return true;
}

void chooseLevelGrays(AppState& app) {
    PickList kinds;
    kinds.slots[0] = "What the Levels Stand For";
    kinds.slots[1] = "Even steps of the coded grays";
    kinds.slots[2] = "Even steps in light";
    kinds.slots[3] = "Measured grays (enter them)";
    kinds.slots[4] = "Test card of the levels";
    LevelGrays& grays = app.settings.levelGrays;
    const std::uint8_t r =
        pickFromList(app.ui, kinds, static_cast<int>(grays.kind) + 1, kLevelGrayKindCount + 1);
    if (r == 255) return;
    if (r == 4) {
        // The card takes the picture's place, to be saved or sent as any picture is.
        const int count = pickLevelCount(app, "Test card of how many levels?");
        if (count == 0) return;
        makeTestCard(app.picture, app.levels, count, screenOfTarget(app.settings.target));
        app.testCard = true;
        // Not refitted from a file when the target changes: it is made, not loaded.
        app.picturePath.clear();
        // Never framed or toned: the choices of the picture it replaces go with it.
        app.source = SourceCopy{};
        app.choices = PictureChoices{};
        app.pictureNote = "Test card of " + std::to_string(count) + " levels";
        return;
    }
    if (r == 3) {
        if (!enterMeasuredGrays(app)) return;
        grays.kind = LevelGrayKind::measured;
    } else {
        grays.kind = r == 2 ? LevelGrayKind::light : LevelGrayKind::even;
    }
    storeSettings(app);
}

}  // namespace

void configurationDialog(AppState& app) {
    Settings& s = app.settings;
    PickList config;
    config.slots[0] = "Morvane Configuration";
    PickList yesNo;
    yesNo.slots[1] = "Yes";
    yesNo.slots[2] = "No";
    std::uint8_t chosen = 1;
    while (chosen != 255) {
        pushScreen(app.ui);
        drawAbsentKinds(app);
        rebuildLines(config, s);
        chosen = pickFromList(app.ui, config, chosen, kLines);
        std::uint8_t r = 255;
        switch (chosen) {
            case 1:
                choosePort(app);
                break;
            case 2:
                r = askYesNo(app.ui, yesNo, "Use Compression?", s.useCompression);
                if (r == 255) break;
                s.useCompression = r == 1 ? 1 : 0;
                if (s.useCompression == 0) s.useOneLineCompression = 0;
                storeSettings(app);
                break;
            case 3:
                r = askYesNo(app.ui, yesNo, "Use One-Line Compression?", s.useOneLineCompression);
                if (r == 255) break;
                s.useOneLineCompression = r == 1 ? 1 : 0;
                if (r == 1) s.useCompression = 1;
                storeSettings(app);
                break;
            case 4:
                r = askYesNo(app.ui, yesNo, "Auto compile?", s.autoCompile);
                if (r == 255) break;
                s.autoCompile = fargoBatOpens(app.pc.files) && r == 1 ? 1 : 0;
                storeSettings(app);
                break;
            case 5:
                chooseTarget(app);
                break;
            case 6:
                // Kept for the picture variables' sending; the calculator viewer goes with them.
                r = askYesNo(app.ui, yesNo, "Send the calculator viewer along?", s.sendViewer);
                if (r == 255) break;
                s.sendViewer = r == 1 ? 1 : 0;
                storeSettings(app);
                break;
            case 7: {
                PickList rules;
                rules.slots[0] = "How Colours Become Gray";
                rules.slots[1] = "Average of red, green, blue";
                rules.slots[2] = "Luminance (Rec. 709, in light)";
                r = pickFromList(app.ui, rules, s.gray == GrayRule::luminance ? 2 : 1, 2);
                if (r == 255) break;
                s.gray = r == 2 ? GrayRule::luminance : GrayRule::average;
                storeSettings(app);
                break;
            }
            case 8:
                chooseLevelGrays(app);
                break;
            default:
                break;
        }
        // Also removes a port or Yes/No list drawn over the configuration list.
        popScreen(app.ui);
    }
}

}  // namespace mv
