// The main menu's picture variables: saved for the target under a name the calculator takes,
// then sent over the configured port in the calculator's silent mode.
#include <algorithm>

#include "export/PictureVariable.h"
#include "generated/ViewerCode.h"
#include "platform/CalcVariables.h"
#include "platform/TextEscape.h"
#include "shell/Shell.h"

namespace mv {
namespace {

// Carries the picture in memory to a calculator in three stages: refusals that leave nothing
// written, the variable files, then one transfer of those files. A single list of variables links
// the last two, since the writing fills it and both the names shown and the paths sent are read
// from it. The same link object builds the file contents and sends them. Outcomes travel as text,
// and "OK" is what lets the next stage start.
constexpr const char* kSendingTitle = "Sending Picture Variables";

// Esc and Ctrl+C stop the transfer; other keys pressed meanwhile are dropped.
bool abortKeyPressed(Keyboard& keys) {
    // Keys are drained up to the first Esc or Ctrl+C; any typed after that stay queued. The
    // extended flag keeps a special key whose code happens to be 27 or 3 from stopping the
    // transfer.
    while (keys.keyWaiting()) {
        bool extended = false;
        const std::uint8_t k = readKeyPair(keys, extended);
        if (!extended && (k == 27 || k == 3)) return true;
    }
    return false;
}

// A message box holds one line of the screen: a longer text of the libraries is cut, marked.
Text fitted(const Text& text) {
    const Text shown = shownText(text);
    // 76 characters pass whole; a text of 80 becomes its first 73 and three dots, again 76. The
    // length is taken after shownText, so the limit holds for what is displayed.
    return shown.size() <= 76 ? shown : shown.substr(0, 73) + "...";
}

Text namesOf(const std::vector<VariableFile>& variables) {
    Text names;
    for (const VariableFile& v : variables) names += (names.empty() ? "" : ", ") + v.name;
    return names;
}

// The calculator viewer's program variable, written beside the picture variables.
ResultText writeViewerFile(Files& files, CalcVariables& link, CalcTarget target,
                           const std::string& path) {
    const std::vector<std::uint8_t> code(generated::kViewerCode.begin(),
                                         generated::kViewerCode.end());
    std::vector<std::uint8_t> bytes;
    // programFile reports success as an empty text, while the caller compares the final result
    // with "OK", which has to come from writeVariableFile.
    if (ResultText e = link.programFile(target, kViewerName, code, bytes); !e.empty()) return e;
    return writeVariableFile(files, path, bytes);
}

}  // namespace

void sendVariablesCommand(AppState& app) {
    Ui& ui = app.ui;
    const CalcTarget target = app.settings.target;
    const std::string title = targetTitle(target);
    const Text heading = "ERROR: Sending to " + title;
    if (app.picture.isEmpty) return showAlert(ui, heading, "No picture in memory !", true);
    if (!app.pc.variables)
        return showAlert(ui, heading, "This program has no calculator link !", true);
    const std::uint8_t port = app.settings.portCode;
    const std::vector<std::uint8_t> present = app.pc.ports.presentPorts();
    // Only codes below the emulator's are looked up among the present ports; the emulator and the
    // USB codes above it pass without this check.
    if (port < kEmulatorPortCode &&
        std::find(present.begin(), present.end(), port) == present.end())
        return showAlert(
            ui, heading,
            portName(port) + ": no such port on this machine" + kSeeChangeConfiguration, true);
    const Text name = readLine(ui, "Enter Variable name", variableExtension(target));
    if (name == escapeText() || name.empty()) return;
    // The name is the calculator's, so a slash or a dot is no folder or extension here.
    std::string why = name.find_first_of("/.") == Text::npos
                          ? variableNameRefusal(name)
                          : "holds more than letters, digits and _";
    if (!why.empty())
        return showAlert(ui, "ERROR: Variable name", "The name " + name + " " + why + " !", true);
    // The typed name is CP437, the path UTF-8. It has no folder part, because slashes were refused
    // above.
    const std::string picturePath = cp437ToUtf8(name) + variableExtension(target);
    const bool withViewer = app.settings.sendViewer == 1;
    if (withViewer) {
        if (!runsViewer(target))
            return showAlert(
                ui, heading,
                std::string("The viewer does not run on the ") + title + kSeeChangeConfiguration,
                true);
        if (!generated::kViewerBuilt)
            return showAlert(ui, heading, "This Morvane was built without the calculator viewer !",
                             true);
        // The viewer, sent last under its own name, would replace a picture variable of it.
        std::vector<VariableFile> planned;
        // The names are worked out before anything is written, so a clash leaves no files behind.
        // This list serves the comparison alone; the one that is sent is filled by the writing
        // below.
        if (pictureVariablesOf(picturePath, planeCountOfLevels(app.picture.levelCount), planned) ==
            "OK")
            for (const VariableFile& v : planned)
                if (v.name == kViewerName)
                    return showAlert(ui, "ERROR: Variable name",
                                     std::string("The viewer would replace the picture ") +
                                         kViewerName + ": name it otherwise !",
                                     true);
    }

    showMessageBox(ui, "Saving Picture Variables", "Writing the variable files.....");
    std::vector<VariableFile> variables;
    CalcVariables& link = *app.pc.variables;
    PictureFileMaker maker = [&link](CalcTarget t, const std::string& n, const PictureBits& bits,
                                     std::vector<std::uint8_t>& out) {
        return link.pictureFile(t, n, bits, out);
    };
    ResultText written = writePictureVariables(app.pc.files, maker, target, levelImageOfApp(app),
                                               picturePath, variables);
    // The viewer joins the list only once its own file is written, and after the pictures, because
    // the transfer gets the paths in list order.
    if (written == "OK" && withViewer) {
        const std::string viewerPath = std::string(kViewerName) + programExtension(target);
        written = writeViewerFile(app.pc.files, link, target, viewerPath);
        if (written == "OK") variables.push_back({kViewerName, viewerPath});
    }
    // The box is closed before the result is looked at, so that an alert never opens over it.
    closeMessageBox(ui);
    if (written != "OK")
        return showAlert(ui, "ERROR: Writing variable file", fitted(written), true);

    const Text what = namesOf(variables) + " to the " + title + " over " + portName(port);
    // Matches the 0 % already on the screen, so the first redraw waits for a real change.
    int shown = 0;
    showMessageBox(ui, kSendingTitle, what + ": 0 %");
    VariableWatch watch;
    watch.progress = [&](double share) {
        // The fraction is cut off, not rounded: a share of 0.427 shows 42. The clamp keeps a share
        // outside 0 to 1 from showing an impossible percentage.
        const int percent = std::clamp(static_cast<int>(share * 100), 0, 100);
        if (percent == shown) return;
        shown = percent;
        // Closing before opening keeps exactly one box up, which the single close after the
        // transfer relies on.
        closeMessageBox(ui);
        showMessageBox(ui, kSendingTitle, what + ": " + std::to_string(percent) + " %");
    };
    watch.cancelled = [&app] { return abortKeyPressed(app.pc.keys); };
    std::vector<std::string> paths;
    for (const VariableFile& v : variables) paths.push_back(v.path);
    const ResultText result = link.send(target, port, paths, watch);
    closeMessageBox(ui);
    if (result != "OK") return showAlert(ui, heading, fitted(result), true);
    // Reached only when the whole transfer said "OK"; every earlier return leaves the previous
    // note alone.
    app.savedNote = "Sent " + shownText(what);
}

}  // namespace mv
