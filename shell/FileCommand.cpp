/*
 * Runs the dialogue shared by the load and save commands, from the file name to the final alert,
 * around an operation supplied by the caller. runFileCommand takes a name typed with the help of
 * completeFileName or chosen through pickFileName, asks any further questions, then calls the
 * operation. The operation reports success with the text "OK"; other text is shown as the error.
 * Names are handled as CP437 while the listings are UTF-8, so both listing functions convert and
 * pass over names that do not convert.
 */
#include <algorithm>
#include <cctype>

#include "platform/Cp437.h"
#include "platform/TextCase.h"
#include "platform/TextEscape.h"
#include "shell/Shell.h"

namespace mv {
namespace {

// Adding half a unit before the integer division rounds to the nearest: 1536 bytes give (1536 +
// 512) / 1024 = 2 KB.
Text sizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024) return std::to_string((bytes + 512) / 1024) + " KB";
    return std::to_string((bytes + 512 * 1024) / (1024 * 1024)) + " MB";
}

// A row of the list: the name, cut to its column, and the size column at the right.
Text pickRow(const Text& name, const Text& right) {
    constexpr std::size_t kNameCells = 50;
    constexpr std::size_t kRightCells = 10;
    Text row = shownText(name);
    if (row.size() > kNameCells) row = row.substr(0, kNameCells - 1) + '\xaf';
    row.resize(kNameCells, ' ');
    // The min keeps the unsigned subtraction from wrapping round when the right text is longer
    // than 10 characters; such text is added whole and widens the row.
    return row + Text(kRightCells - std::min(kRightCells, right.size()), ' ') + right;
}

// The folder above: the last part dropped, or "../" added when there is none to drop.
Text folderAbove(const Text& folder) {
    if (folder.empty()) return "../";
    // The search starts before the trailing slash: "a/b/" has its earlier slash at 1, so start is
    // 2 and the result is "a/", while "a/" has none and gives an empty folder.
    std::size_t slash = folder.rfind('/', folder.size() - 2);
    std::size_t start = slash == Text::npos ? 0 : slash + 1;
    // Dropping a "../" would lead back down, so another is added: "../" becomes "../../".
    if (folder.compare(start, Text::npos, "../") == 0) return folder + "../";
    return folder.substr(0, start);
}

}  // namespace

// Each pass lists one folder. Choosing a folder row changes the path and lists again; choosing a
// picture returns its path, extension included. Nothing is returned on cancel or when fitsAsPath
// rejects the new folder.
std::optional<Text> pickFileName(Ui& ui, Files& files, const std::vector<std::string>& extensions) {
    Text folder;  // CP437, empty or ending in '/'
    for (;;) {
        struct Row {
            Text name;
            bool isFolder;
            std::uint64_t size;
            std::int64_t modified;
        };
        std::vector<Row> folders;
        std::vector<Row> pictures;
        std::string host = cp437ToUtf8(folder);
        if (!host.empty()) host.pop_back();
        for (const FolderEntry& e : files.listEntries(host)) {
            std::optional<Text> name = utf8ToCp437(e.name);
            if (!name) continue;  // a name the box could not hold
            if (e.isFolder) {
                folders.push_back({*name, true, 0, 0});
            } else if (std::any_of(extensions.begin(), extensions.end(),
                                   [&e](const std::string& x) {
                                       return endsWithIgnoringCase(e.name, x);
                                   })) {
                pictures.push_back({*name, false, e.size, e.modified});
            }
        }
        std::sort(folders.begin(), folders.end(),
                  [](const Row& a, const Row& b) { return a.name < b.name; });
        // Newest first; equal times fall back to the name, which settles the order.
        std::sort(pictures.begin(), pictures.end(), [](const Row& a, const Row& b) {
            return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
        });
        std::vector<Row> rows{{"..", true, 0, 0}};
        rows.insert(rows.end(), folders.begin(), folders.end());
        rows.insert(rows.end(), pictures.begin(), pictures.end());
        std::vector<Text> shown;
        for (const Row& r : rows) {
            if (r.name == "..") {
                shown.push_back(pickRow("..", "Up"));
            } else {
                shown.push_back(r.isFolder ? pickRow(r.name + "/", "Folder")
                                           : pickRow(r.name, sizeText(r.size)));
            }
        }
        Text title = "Select Picture";
        if (!folder.empty()) {
            Text place = shownText(folder);
            if (place.size() > 40) place = "..." + place.substr(place.size() - 37);
            title += " in " + place;
        }
        // The last argument is the index of the newest picture: with ".." at 0 and three folders
        // at 1 to 3 it is 4. The answer is used as an index into rows, so shown must keep the same
        // order and length.
        std::optional<std::size_t> picked =
            pickFromLongList(ui, title, shown, pictures.empty() ? 0 : 1 + folders.size());
        if (!picked) return std::nullopt;
        const Row& r = rows[*picked];
        if (!r.isFolder) return folder + r.name;
        folder = r.name == ".." ? folderAbove(folder) : folder + r.name + "/";
        if (!fitsAsPath(folder)) return std::nullopt;
    }
}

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
    NamePicker pick;
    if (!shape.completedExtensions.empty()) {
        pick = [&app, &shape](const Text&) {
            return pickFileName(app.ui, app.pc.files, shape.completedExtensions);
        };
    }
    Text name =
        readFileName(app.ui, shape.prompt, shape.suffix, completions, pick, shape.suffixShown);
    if (name == escapeText() || name.empty()) return std::nullopt;
    // The questions come before the picture is marked empty, so backing out here leaves the loaded
    // picture as it was.
    if (furtherPrompts && !furtherPrompts()) return std::nullopt;
    showMessageBox(app.ui, shape.progressTitle, shape.progressText);
    // A load writes into the picture, so it counts as empty until the operation succeeds; a failed
    // one then leaves nothing half-read to show or save.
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
