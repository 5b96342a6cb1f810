// Placeholders until the link lands; this file is removed by it.
#include "link/Link.h"
#include "shell/Shell.h"

namespace mv {
std::int64_t calibrateTimeoutLoops(Clock&) {
    return 0;
}
void displayOnCalculatorCommand(AppState&) {}
}  // namespace mv
