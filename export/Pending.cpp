// Placeholders until the writers land; this file is removed by them.
#include "export/Export.h"
#include "shell/Shell.h"

namespace mv {
void scanTemplates(Files&, TemplateList& templates) {
    templates.list.slots[0] = "Select Template";
    templates.list.slots[1] = "Standard";
    templates.count = 1;
}
ResultText writeBinFile(AppState&, const Text&, bool) {
    return "not built yet";
}
ResultText generateAsmFile(AppState&, const Text&, bool, const Text&, const Text&) {
    return "not built yet";
}
void saveBinCommand(AppState&) {}
void saveBinAsmCommand(AppState&) {}
}  // namespace mv
