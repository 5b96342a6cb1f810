// What a fuzz target does when a reader breaks one of its promises: say which
// and abort, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "picture/Picture.h"
#include "platform/Platform.h"

// libheif 1.15 keeps the AV1 decoder's input block when the decoder refuses a damaged
// frame (40 bytes each): the library's, not the caller's, so it is not reported. The
// stack of such a block shows only the AV1 decoder's own library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdav1d.so\n";
}

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    // By descriptor: the HEIF and JPEG XL decoders send stdio's stderr nowhere.
    dprintf(2, "broken: %s\n", what);
    std::abort();
}

// A picture as the program holds one before a load, with a buffer fill no reader writes,
// so that a pixel a reader forgot shows.
void startFresh(mv::Picture& picture, mv::Levels& levels) {
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    picture.buffer->fill(9);
    mv::selectDefaultLevels(picture, levels, 4);
    picture.width = picture.height = 0;
}

// What every reader promises: a whole picture without the gray 1 and its fill
// kept, or a short message with nothing loaded.
void requireWholeOrNothing(const mv::ResultText& result, const mv::Picture& picture) {
    if (result == "OK") {
        require(picture.width >= 1 && picture.width <= mv::kPictureColumns, "width");
        require(picture.height >= 1 && picture.height <= mv::kPictureRows, "height");
        for (int r = 0; r < mv::kPictureRows; ++r) {
            for (int c = 0; c < mv::kPictureColumns; ++c) {
                std::uint8_t g = (*picture.buffer)[static_cast<std::size_t>(r * 240 + c)];
                require(g != 1, "gray 1 in a loaded picture");
                if (c >= picture.width || r >= picture.height) require(g == 255, "fill changed");
            }
        }
    } else {
        require(!result.empty() && result.size() <= 66, "message length");
        require(picture.width == 0 && picture.height == 0, "size set on failure");
        require(picture.levelCount == 4, "levels changed on failure");
        for (std::uint8_t g : *picture.buffer) require(g == 255, "half-loaded picture");
    }
}

}  // namespace
