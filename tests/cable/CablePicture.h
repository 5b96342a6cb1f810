// The picture the cable tests send, built the same way by the sending program
// and by the test that checks what the peer received.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "picture/Picture.h"

namespace mv::test {

struct CablePicture {
    Picture picture;
    Levels levels;
    std::unique_ptr<LevelImage> image;  // the picture as the transfer sends it
};

// A full 240x128 picture of pseudo-random grays, so every plane has both bits.
inline CablePicture makeCablePicture(int levelCount) {
    CablePicture p;
    p.picture.buffer = std::make_unique<PictureBuffer>();
    selectDefaultLevels(p.picture, p.levels, levelCount);
    std::uint32_t x = 4242;
    for (std::uint8_t& gray : *p.picture.buffer) {
        x = x * 1103515245u + 12345u;
        gray = static_cast<std::uint8_t>(x >> 16);
    }
    p.picture.width = 240;
    p.picture.height = 128;
    p.picture.isEmpty = false;
    p.image = std::make_unique<LevelImage>();
    buildLevelImage(*p.image, p.picture, p.levels, DitherMode::none);
    return p;
}

// The planes a complete transfer carries, in the order they leave.
inline std::vector<std::uint8_t> cablePlanes(const CablePicture& p, int planeCount) {
    std::vector<std::uint8_t> out;
    for (int plane = 0; plane < planeCount; ++plane)
        for (int row = 1; row <= kPictureRows; ++row)
            for (int column = 1; column <= kPictureColumns / 8; ++column)
                out.push_back(packPlaneByte(*p.image, column, row, plane));
    return out;
}

}  // namespace mv::test
