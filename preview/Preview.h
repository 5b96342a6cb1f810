// The 320x200 preview with threshold adjustment.
#pragma once

#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

struct AppState;

void buildGrayPalette(Palette& grayPalette);
void showPreview(AppState& app);  // menu row 15

}  // namespace mv
