// The BMP and RAW readers and their menu commands.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace mv {

struct AppState;

// Reads name + ".BMP" into the picture; "OK" or the message to show.
ResultText importBmp(AppState& app, const Text& name);
// Reads name + ".RAW" of the given size into the picture.
ResultText importRaw(AppState& app, const Text& name, std::int16_t width, std::int16_t height);

void loadBmpCommand(AppState& app);  // menu row 8
void loadRawCommand(AppState& app);  // menu row 9

}  // namespace mv
