// BIN writer with its bit-stream compressor, the assembly generator, templates.
#pragma once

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

// Fills the list from template/*.mvt under the current folder.
void scanTemplates(Files& files, TemplateList& templates);

ResultText writeBinFile(AppState& app, const Text& name, bool compress);
ResultText generateAsmFile(AppState& app, const Text& name, bool compress, const Text& description,
                           const Text& templateName);

void saveBinCommand(AppState& app);     // menu row 11
void saveBinAsmCommand(AppState& app);  // menu row 12

}  // namespace mv
