// Placeholders until the preview lands; this file is removed by it.
#include "preview/Preview.h"
#include "shell/Shell.h"

namespace mv {
void buildGrayPalette(Palette&) {}
void showPreview(AppState&) {}
}  // namespace mv
