// The BMP and RAW readers by typed name: the extension is added and its letter case looked up.
#pragma once

#include <cstdint>

#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

// Reads name + ".BMP" into the picture and its levels; "OK" or the message to show.
ResultText importBmp(Files& files, const Text& name, Picture& picture, Levels& levels);
// Reads name + ".RAW" of the given size into the picture.
ResultText importRaw(Files& files, const Text& name, std::int16_t width, std::int16_t height,
                     Picture& picture);

}  // namespace mv
