#include "export/Export.h"
#include "shell/Shell.h"

namespace mv {
namespace {

ResultText writeBinOfApp(AppState& app, const Text& name) {
    return writeBinFile(app.pc.files, name, levelImageOfApp(app), app.settings.useCompression != 0,
                        app.settings.useOneLineCompression != 0);
}

PickList pickListOf(const TemplateList& templates) {
    PickList list;
    for (int i = 0; i <= templates.count; ++i) list.slots[i] = templates.descriptions[i];
    return list;
}

}  // namespace

TemplateQuestion askInInputBox(Ui& ui) {
    return [&ui](const Text& prompt) {
        Text answer = readLine(ui, prompt, "");
        return answer == escapeText() ? Text() : answer;
    };
}

void saveBinCommand(AppState& app) {
    static const FileCommandShape kShape{true,
                                         "ERROR: Exporting BIN",
                                         "Enter Output-filename",
                                         ".BIN",
                                         "Exporting BIN !",
                                         "Converting Picture to BIN.....",
                                         "ERROR: Writing BIN-file",
                                         {}};
    runFileCommand(app, kShape, nullptr,
                   [&app](const Text& name) { return writeBinOfApp(app, name); });
}

void saveBinAsmCommand(AppState& app) {
    static const FileCommandShape kShape{true,
                                         "ERROR: Exporting BIN & ASM",
                                         "Enter Output-filename",
                                         ".ASM/.BIN",
                                         "Exporting BIN !",
                                         "Converting Picture to BIN.....",
                                         "ERROR: Writing BIN-file",
                                         {}};
    const bool compress = app.settings.useCompression != 0;
    std::optional<Text> name = runFileCommand(
        app, kShape, nullptr, [&app](const Text& typed) { return writeBinOfApp(app, typed); });
    if (!name) return;
    // Esc at the description cancels like Esc in the template list: the BIN file stays.
    Text description = readLine(app.ui, "Description :", "");
    if (description == escapeText()) return;
    if (description.empty()) description = "No description";
    int choice = 1;
    if (compress) {
        // Read now: a template made while the program runs belongs in the list.
        scanTemplates(app.pc.files, app.templates);
        pushScreen(app.ui);
        choice = pickFromList(app.ui, pickListOf(app.templates), 1, app.templates.count);
        popScreen(app.ui);
    }
    if (choice == 255) return;
    showMessageBox(app.ui, "Exporting ASM !", "Generating ASM......");
    ResultText result = generateAsmFile(app.pc.files, app.picture, *name, compress, description,
                                        app.templates.names[choice], askInInputBox(app.ui));
    closeMessageBox(app.ui);
    if (result != "OK") showAlert(app.ui, "ERROR: Writing ASM-file", result, true);
}

}  // namespace mv
