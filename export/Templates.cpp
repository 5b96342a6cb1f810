/*
 * Lists the user templates in the template folder and writes a chosen one's body, line by line,
 * into an assembly file that is already open. Scanning needs just the first two lines of a
 * description file, the marker and the description; the body is a separate file in the same
 * folder, opened when it is expanded. List names are held in CP437 and file names in UTF-8, so
 * they are converted on the way in and back again when the body is opened.
 */
#include <algorithm>
#include <cctype>
#include <string_view>

#include "export/Export.h"
#include "export/Template.h"
#include "platform/Cp437.h"
#include "platform/TextCase.h"
#include "platform/TextEscape.h"

namespace mv {
namespace {

constexpr std::size_t kMaxNameLength = 9;
constexpr std::size_t kMaxDescriptionLength = 60;
constexpr std::string_view kMarker = "Morvane Template";
// Far above any real program; a larger body is refused rather than read for minutes.
constexpr std::uint64_t kMaxBodyBytes = 4 << 20;
// The count starts at 1 for the built-in entry, so this leaves room for kMaxTemplates user ones.
constexpr int kMaxListed = 1 + kMaxTemplates;

std::string inFolder(const std::string& fileName) {
    return std::string(kTemplateFolder) + "/" + fileName;
}

// The exact name first, then the same name in any letter case.
std::unique_ptr<InputFile> openBody(Files& files, const std::string& fileName) {
    if (auto exact = files.openRead(inFolder(fileName))) return exact;
    for (const std::string& entry : files.listFolder(kTemplateFolder)) {
        if (!sameIgnoringCase(entry, fileName)) continue;
        // A matching entry that does not open leaves the search running, as another spelling of
        // the name may still open.
        if (auto found = files.openRead(inFolder(entry))) return found;
    }
    return nullptr;
}

}  // namespace

std::optional<Text> templateNameOf(const std::string& fileName) {
    const std::string stem = fileName.substr(0, fileName.find('.'));
    Text name;
    // The limit counts CP437 characters, not UTF-8 bytes, and nextUtf8CodePoint moves `at` on. A
    // character past the ninth is not looked at, so it cannot make the name fail.
    for (std::size_t at = 0; at < stem.size() && name.size() < kMaxNameLength;) {
        std::optional<char32_t> cp = nextUtf8CodePoint(stem, at);
        if (!cp) return std::nullopt;
        if (*cp < 0x80) {
            name.push_back(static_cast<char>(*cp));
            continue;
        }
        std::optional<std::uint8_t> code = unicodeToCp437(*cp);
        if (!code) return std::nullopt;
        name.push_back(static_cast<char>(*code));
    }
    // An empty name would stand for the built-in program.
    if (name.empty()) return std::nullopt;
    return name;
}

// Entry 0 is the list's title and entry 1 the built-in program, so user templates start at 2. The
// count is the last index in use, not the number of entries.
void scanTemplates(Files& files, TemplateList& templates) {
    templates = TemplateList{};
    templates.descriptions[0] = "Select Template";
    templates.descriptions[1] = "Standard";
    templates.count = 1;
    for (const std::string& entry : files.listFolder(kTemplateFolder)) {
        if (templates.count >= kMaxListed) break;
        if (!endsWithIgnoringCase(entry, ".mvt")) continue;
        std::optional<Text> name = templateNameOf(entry);
        if (!name) continue;
        std::unique_ptr<InputFile> file = files.openRead(inFolder(entry));
        if (!file) continue;
        LineReader lines(*file);
        if (lines.atEnd()) continue;
        if (lines.readLineOfAtMost(kMarker.size()) != kMarker || lines.atEnd()) continue;
        Text description = lines.readLineStart(kMaxDescriptionLength);
        // Checked before the count grows, so a file that fails while being read leaves no
        // half-filled entry.
        if (lines.failed()) continue;
        ++templates.count;
        templates.descriptions[templates.count] = description;
        templates.names[templates.count] = *name;
    }
}

// Needs "~?" at `at`, so that `start` is at most the line's length. In "~?Speed' x" with `at` 0
// the apostrophe is at 7 and the result is "Speed". An apostrophe before the command gives an
// empty text, which also keeps the length below from wrapping round.
Text questionText(const Text& line, std::size_t at) {
    const std::size_t start = at + 2;
    const std::size_t apostrophe = line.find('\'');
    if (apostrophe == Text::npos) return line.substr(start);
    if (apostrophe < at) return Text();
    return line.substr(start, apostrophe - start);
}

Text expandLine(Text line, const TemplateValues& values) {
    for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
        std::size_t at = 0;
        bool found = false;
        while (at + 1 < line.size()) {
            if (line[at] != '~') {
                ++at;
                continue;
            }
            char c = line[at + 1];
            if (c == 's' || c == 'd' || c == 'f' || c == '?') {
                found = true;
                break;
            }
            // Stepping over both characters means that "~~s" holds no command: the second ~ is
            // passed along with the first.
            at += 2;  // no command: both characters stay
        }
        if (!found) break;
        Text value;
        switch (line[at + 1]) {
            case 's':
                value = values.size;
                break;
            case 'd':
                value = values.description;
                break;
            case 'f':
                value = values.name;
                break;
            default:
                value = values.ask(questionText(line, at) + "?");
                break;
        }
        // Just the two command characters go; the question's own text stays behind the answer, so
        // "~?Speed'" answered with 5 becomes "5Speed'".
        line = line.substr(0, at) + value + line.substr(at + 2);
        if (line.size() > kMaxTextLength) line.resize(kMaxTextLength);
    }
    return line;
}

ResultText expandTemplate(Files& files, const Picture& picture, WrittenFile& asmFile,
                          const Text& templateName, bool compress, const Text& name,
                          const Text& description, const TemplateQuestion& ask) {
    if (!compress) {
        asmFile.discard();
        return "BIN has to be compressed to use templates !";
    }
    const int levels = picture.levelCount;
    const Text bodyName = templateName + (levels == 2 ? ".mv1" : levels == 4 ? ".mv2" : ".mv3");
    std::unique_ptr<InputFile> body = openBody(files, cp437ToUtf8(bodyName));
    if (!body) {
        return closeOutput(asmFile, name + ".asm",
                           "Can't open the template: template" + shownText(bodyName) + " !");
    }
    // A body whose size cannot be told is let through; the limit applies to a known size.
    std::optional<std::uint64_t> bodySize = body->size();
    if (bodySize && *bodySize > kMaxBodyBytes) {
        asmFile.discard();
        return "Template too big (over 4 MB): template" + shownText(bodyName) + " !";
    }
    // ~f names the files as they are on disk (UTF-8), for the lines that include the BIN.
    TemplateValues values{std::to_string(picture.height * 30), description, cp437ToUtf8(name), ask};
    LineReader lines(*body);
    ByteWriter& out = asmFile.out();
    while (!lines.atEnd() && out.ok()) {
        Text line = lines.readLine();
        // Tested before the line is written, so a line cut short by a read error does not reach
        // the output.
        if (lines.failed()) break;
        out.line(expandLine(std::move(line), values));
    }
    if (lines.failed()) {
        asmFile.discard();
        return "Couldn't read the template: template" + shownText(bodyName) + " !";
    }
    return "OK";
}

}  // namespace mv
