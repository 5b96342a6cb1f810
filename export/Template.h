// User templates: the description files found at start-up and the expansion
// of a body file's ~ commands into the assembly source.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "export/Output.h"
#include "picture/Picture.h"

namespace mv {

inline constexpr char kTemplateFolder[] = "template";
// A line whose inserted values keep bringing commands (the description "~d",
// the name "~f", answers holding "~?") would be rescanned for ever: after this
// many insertions the line is written as it stands.
inline constexpr int kMaxExpansionPasses = 1024;

// The answer to a template's ~? question; an empty text when the user declines.
using TemplateQuestion = std::function<Text(const Text& prompt)>;

// The values of the commands of one expansion.
struct TemplateValues {
    Text size;             // ~s: height x 30 in decimal
    Text description;      // ~d
    Text name;             // ~f
    TemplateQuestion ask;  // ~?: the answer to the prompt
};

// One body line with its commands replaced, rescanned from its start after
// each insertion and cut to 255 characters. A ~ before any other character,
// or in the last place, stays as it is.
Text expandLine(Text line, const TemplateValues& values);

// The question of the ~? at position `at`: up to the line's first apostrophe.
Text questionText(const Text& line, std::size_t at);

// The list name of a description file's host name: the characters before
// its first '.', at most 9; none when it would be empty or is not CP437.
std::optional<Text> templateNameOf(const std::string& fileName);

// Writes the body of `templateName` for the picture's plane count into the
// open assembly file. On a message it has already closed the assembly file
// (and deleted it when compress is off or the body could not be read).
ResultText expandTemplate(Files& files, const Picture& picture, WrittenFile& asmFile,
                          const Text& templateName, bool compress, const Text& name,
                          const Text& description, const TemplateQuestion& ask);

}  // namespace mv
