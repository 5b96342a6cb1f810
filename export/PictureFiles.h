// The picture as files other programs read: an 8-bit gray PNG or BMP.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

// An 8-bit gray PNG of width x height from row-major grays, through the PNG module
// (loaded on the first call); "OK" or the message to show.
ResultText grayPng(const std::uint8_t* grays, int width, int height,
                   std::vector<std::uint8_t>& out);

// An 8-bit gray BMP of the picture that the menu's BMP reader loads to the same grays.
std::vector<std::uint8_t> grayBmp(const Picture& picture);

}  // namespace mv
