// The BIN writer with its bit-stream compressor, the assembly generator and
// the user templates, and the two save commands of the main menu.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Platform.h"
#include "ui/Ui.h"

namespace mv {

struct AppState;

inline constexpr int kMaxTemplates = 19;
struct TemplateList {
    PickList list;                         // slot 0 "Select Template", slot 1 "Standard"
    std::array<Text, kPickSlots> names{};  // empty name: the built-in program
    std::uint8_t count = 1;
};

// Fills the list from template/*.mvt under the current folder, in the order
// of the sorted folder listing; files that do not qualify are skipped.
void scanTemplates(Files& files, TemplateList& templates);

// Writes name + ".bin" from the picture: plain, or the bit stream when compress is on.
ResultText writeBinFile(AppState& app, const Text& name, bool compress);
// Writes name + ".asm": the built-in program, or the template named (not empty).
ResultText generateAsmFile(AppState& app, const Text& name, bool compress, const Text& description,
                           const Text& templateName);

void saveBinCommand(AppState& app);     // menu row 11
void saveBinAsmCommand(AppState& app);  // menu row 12

}  // namespace mv
