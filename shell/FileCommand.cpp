#include <algorithm>
#include <cctype>

#include "platform/Cp437.h"
#include "platform/TextCase.h"
#include "shell/Shell.h"

namespace mv {
namespace {}  // namespace

std::vector<Text> completeFileName(Files& files, const Text& prefix,
                                   const std::vector<std::string>& extensions) {
    std::vector<Text> names;
    for (const std::string& entry : files.listFolder("")) {
        if (std::none_of(extensions.begin(), extensions.end(),
                         [&entry](const std::string& e) { return endsWithIgnoringCase(entry, e); }))
            continue;
        std::optional<Text> shown = utf8ToCp437(entry);
        if (shown && startsWithIgnoringCase(*shown, prefix)) names.push_back(*shown);
    }
    return names;
}

std::optional<Text> runFileCommand(AppState& app, const FileCommandShape& shape,
                                   const FurtherPrompts& furtherPrompts,
                                   const FileOperation& operation) {
    if (shape.isSave && app.picture.isEmpty) {
        showAlert(app.ui, shape.emptyHeading, "No picture in memory !", true);
        return std::nullopt;
    }
    Completions completions;
    if (!shape.completedExtensions.empty()) {
        completions = [&app, &shape](const Text& prefix) {
            return completeFileName(app.pc.files, prefix, shape.completedExtensions);
        };
    }
    Text name = readLine(app.ui, shape.prompt, shape.suffix, completions, shape.suffixShown);
    if (name == escapeText() || name.empty()) return std::nullopt;
    if (furtherPrompts && !furtherPrompts()) return std::nullopt;
    showMessageBox(app.ui, shape.progressTitle, shape.progressText);
    if (!shape.isSave) app.picture.isEmpty = true;
    ResultText result = operation(name);
    closeMessageBox(app.ui);
    if (result != "OK") {
        showAlert(app.ui, shape.errorHeading, result, true);
        return std::nullopt;
    }
    if (!shape.isSave) app.picture.isEmpty = false;
    return name;
}

}  // namespace mv
