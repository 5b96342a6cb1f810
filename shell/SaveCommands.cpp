#include "export/Export.h"
#include "platform/TextEscape.h"
#include "shell/Shell.h"

namespace mv {
namespace {

ResultText writeBinOfApp(AppState& app, const Text& name) {
    return writeBinFile(app.pc.files, name, levelImageOfApp(app), app.settings.useCompression != 0,
                        app.settings.useOneLineCompression != 0);
}

// "Saved NAME.bin, 3,851 bytes" as the file now is; the name alone when its size cannot be read.
Text savedNoteOf(Files& files, const Text& name, const char* extension) {
    Text note = "Saved " + shownText(name) + extension;
    std::unique_ptr<InputFile> file = files.openRead(cp437ToUtf8(name) + extension);
    std::optional<std::uint64_t> size = file ? file->size() : std::nullopt;
    if (!size) return note;
    const std::string digits = std::to_string(*size);
    Text grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return note + ", " + grouped + (*size == 1 ? " byte" : " bytes");
}

PickList pickListOf(const TemplateList& templates) {
    PickList list;
    // A description is the file's own text: its control bytes are shown as escapes.
    for (int i = 0; i <= templates.count; ++i)
        list.slots[i] = shownText(templates.descriptions[i]).substr(0, 60);
    return list;
}

}  // namespace

// The returned function keeps a reference to ui and must not outlive it.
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
                                         {},
                                         {}};
    std::optional<Text> name = runFileCommand(
        app, kShape, nullptr, [&app](const Text& typed) { return writeBinOfApp(app, typed); });
    if (name) app.savedNote = savedNoteOf(app.pc.files, *name, ".bin");
}

void saveBinAsmCommand(AppState& app) {
    static const FileCommandShape kShape{true,
                                         "ERROR: Exporting BIN & ASM",
                                         "Enter Output-filename",
                                         ".ASM/.BIN",
                                         "Exporting BIN !",
                                         "Converting Picture to BIN.....",
                                         "ERROR: Writing BIN-file",
                                         {},
                                         {}};
    const bool compress = app.settings.useCompression != 0;
    // The BIN takes its name with the ASM, so that a failed ASM leaves the old files whole.
    std::unique_ptr<WrittenFile> bin;
    std::optional<Text> name = runFileCommand(app, kShape, nullptr, [&](const Text& typed) {
        // Refused before the BIN file is written, which the ASM-file could not include.
        if (ResultText refused = asmNameRefusal(typed); !refused.empty()) return refused;
        return writeBinUnclosed(app.pc.files, typed, levelImageOfApp(app), compress,
                                app.settings.useOneLineCompression != 0, bin);
    });
    if (!name) return;
    // Esc at the description or in the template list cancels the ASM: the BIN file stays.
    auto keepBinOnly = [&] {
        ResultText result = closeOutput(*bin, shownText(*name) + ".bin", "OK");
        if (result != "OK") return showAlert(app.ui, kShape.errorHeading, result, true);
        app.savedNote = savedNoteOf(app.pc.files, *name, ".bin");
    };
    Text description = readLine(app.ui, "Description :", "");
    if (description == escapeText()) return keepBinOnly();
    if (description.empty()) description = "No description";
    int choice = 1;
    if (compress) {
        // Read now: a template made while the program runs belongs in the list.
        scanTemplates(app.pc.files, app.templates);
        pushScreen(app.ui);
        choice = pickFromList(app.ui, pickListOf(app.templates), 1, app.templates.count);
        popScreen(app.ui);
    }
    if (choice == 255) return keepBinOnly();
    showMessageBox(app.ui, "Exporting ASM !", "Generating ASM......");
    ResultText result =
        generateAsmFile(app.pc.files, app.picture, *name, compress, description,
                        app.templates.names[choice], askInInputBox(app.ui), bin.get());
    closeMessageBox(app.ui);
    if (result != "OK") return showAlert(app.ui, "ERROR: Writing ASM-file", result, true);
    app.savedNote = "Saved " + shownText(*name) + ".bin & " + shownText(*name) + ".asm";
}

}  // namespace mv
