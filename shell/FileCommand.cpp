#include "shell/Shell.h"

namespace mv {

std::optional<Text> runFileCommand(AppState& app, const FileCommandShape& shape,
                                   const FurtherPrompts& furtherPrompts,
                                   const FileOperation& operation) {
    if (shape.isSave && app.picture.isEmpty) {
        showAlert(app.ui, shape.emptyHeading, "No picture in memory !", true);
        return std::nullopt;
    }
    Text name = readLine(app.ui, shape.prompt, shape.suffix);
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
