// Placeholders until the readers land; this file is removed by them.
#include "import/Import.h"
#include "shell/Shell.h"

namespace mv {
ResultText importBmp(AppState&, const Text&) {
    return "not built yet";
}
ResultText importRaw(AppState&, const Text&, std::int16_t, std::int16_t) {
    return "not built yet";
}
void loadBmpCommand(AppState&) {}
void loadRawCommand(AppState&) {}
}  // namespace mv
