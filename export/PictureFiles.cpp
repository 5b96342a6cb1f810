/*
 * Builds image files in memory from 8-bit grays. The PNG is left to the codec module, and a module
 * that cannot be had is reported through its own failure text; the BMP is put together here byte
 * by byte and needs no library.
 */
#include "export/PictureFiles.h"

#include "import/PictureCodecs.h"

namespace mv {

ResultText grayPng(const std::uint8_t* grays, int width, int height,
                   std::vector<std::uint8_t>& out) {
    ResultText failure;
    const PictureCodecs* codecs = pictureCodecs({}, PictureLibrary::png, failure);
    if (!codecs) return failure;
    if (!codecs->grayPng(grays, width, height, out)) return "Couldn't encode the PNG !";
    return "OK";
}

std::vector<std::uint8_t> grayBmp(const Picture& p) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 8.
    const int rowBytes = (p.width + 3) / 4 * 4;
    // File header, info header and 256 palette entries of 4 bytes: the pixels start at byte 1078.
    const std::uint32_t pixelOffset = 14 + 40 + 256 * 4;
    const std::uint32_t size = pixelOffset + static_cast<std::uint32_t>(rowBytes * p.height);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    auto u16 = [&out](unsigned v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&u16](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    out.push_back('B');
    out.push_back('M');
    u32(size);
    u32(0);
    u32(pixelOffset);
    u32(40);
    u32(p.width);
    u32(p.height);
    u16(1);
    u16(8);
    u32(0);
    u32(static_cast<std::uint32_t>(rowBytes * p.height));
    u32(2835);
    u32(2835);
    u32(256);
    u32(0);
    // Entry g is the gray g, so the pixel bytes can be copied unchanged as palette indices.
    for (unsigned g = 0; g < 256; ++g) {
        for (int c = 0; c < 3; ++c) out.push_back(static_cast<std::uint8_t>(g));
        out.push_back(0);
    }
    // A positive height means the bottom row comes first. Source rows lie kPictureColumns apart,
    // whatever the width.
    for (int y = p.height - 1; y >= 0; --y) {
        const std::uint8_t* row = p.buffer->data() + y * kPictureColumns;
        out.insert(out.end(), row, row + p.width);
        out.insert(out.end(), static_cast<std::size_t>(rowBytes - p.width), 0);
    }
    return out;
}

}  // namespace mv
