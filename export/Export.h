// The BIN writer with its bit-stream compressor, the assembly generator and
// the user templates.
#pragma once

#include <array>
#include <cstdint>

#include "export/Template.h"
#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

inline constexpr int kMaxTemplates = 19;
inline constexpr int kTemplateSlots = 22;  // as many as a pick list shows
struct TemplateList {
    std::array<Text, kTemplateSlots> descriptions{};  // slot 0 "Select Template", 1 "Standard"
    std::array<Text, kTemplateSlots> names{};         // empty name: the built-in program
    std::uint8_t count = 1;                           // the last slot in use
};

// Fills the list from template/*.mvt under the current folder, in the order
// of the sorted folder listing; files that do not qualify are skipped.
void scanTemplates(Files& files, TemplateList& templates);

// Writes name + ".bin" from the picture's levels: plain, or the bit stream when
// compress is on (row by row with oneLine).
ResultText writeBinFile(Files& files, const Text& name, const LevelImage& picture, bool compress,
                        bool oneLine);
// The same, left unclosed in `file` for a save that writes the ASM beside it: the BIN
// takes its name with the ASM (closeOutput), or is dropped and the old one stays.
ResultText writeBinUnclosed(Files& files, const Text& name, const LevelImage& picture,
                            bool compress, bool oneLine, std::unique_ptr<WrittenFile>& file);
// Why name cannot be an ASM-file's name (it stands inside INCBIN "..."); empty when it can.
ResultText asmNameRefusal(const Text& name);
// Writes name + ".asm": the built-in program, or the template named (not empty),
// whose ~? questions go to `ask`. A name, description or answer that would break the
// program's lines is refused, and no ASM-file is left. An unclosed `bin` is closed with
// it when the ASM is written, and dropped when it is not.
ResultText generateAsmFile(Files& files, const Picture& picture, const Text& name, bool compress,
                           const Text& description, const Text& templateName,
                           const TemplateQuestion& ask, WrittenFile* bin = nullptr);

}  // namespace mv
