/*
 * Decodes the first frame of a GIF held in memory through giflib. decodeGif opens the file over
 * readMemory, and readFirstFrame walks the records, remembering the transparent index, until it
 * meets an image, which it paints onto a canvas of the logical screen's size. Later frames are not
 * read. GifCloser ends the giflib handle on every way out, after any error text has been taken
 * from it.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "import/Decoded.h"

namespace mv {
namespace {

struct MemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

// Hands giflib the next bytes and returns fewer than asked at the end of the data, which giflib
// reports as a read error. position never passes the size, so the subtraction cannot wrap.
int readMemory(GifFileType* gif, GifByteType* buffer, int n) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    std::size_t take =
        std::min<std::size_t>(static_cast<std::size_t>(n), in->bytes.size() - in->position);
    std::memcpy(buffer, in->bytes.data() + in->position, take);
    in->position += take;
    return static_cast<int>(take);
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

ResultText gifFailure(int code) {
    const char* text = GifErrorString(code);
    // GifErrorString gives null for a code it does not know.
    return std::string("GIF: ") + (text ? text : "cannot be read");
}

// The first frame on the logical screen; what it does not cover stays transparent.
ResultText readFirstFrame(GifFileType* gif, const DecodeLimits& limits, RgbaImage& out) {
    if (ResultText r = sizeRefusal(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                                   static_cast<std::uint64_t>(std::max(gif->SHeight, 0)), limits);
        !r.empty())
        return r;
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return gifFailure(gif->Error);
        if (record == TERMINATE_RECORD_TYPE) return "GIF without any frame !";
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gifFailure(gif->Error);
            // Each sub-block has to be consumed, even of extensions that are ignored, or the next
            // record would be sought in the middle of this one.
            while (block) {
                // A sub-block begins with its length, so the data starts at block + 1. The control
                // block precedes its image, and the last one seen before the frame decides the
                // transparent index.
                if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
                    GraphicsControlBlock gcb;
                    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                        transparent = gcb.TransparentColor;
                }
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gifFailure(gif->Error);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return gifFailure(gif->Error);
        const GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0) return "GIF: empty frame";
        // The frame has its own size, which may exceed the screen's; the line buffer and row order
        // are sized from it.
        if (!sizeRefusal(static_cast<std::uint64_t>(desc.Width),
                         static_cast<std::uint64_t>(desc.Height), limits)
                 .empty())
            return "GIF: frame too large";
        // The frame's own colour table takes precedence over the global one.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map) return "GIF: no colour table";
        out.width = gif->SWidth;
        out.height = gif->SHeight;
        out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        std::vector<int> order;
        if (desc.Interlace) {
            // Lists the rows in the order an interlaced file stores them. For height 10 the passes
            // give 0 8, then 4, then 2 6, then 1 3 5 7 9.
            for (int start : {0, 4, 2, 1}) {
                int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
                for (int r = start; r < desc.Height; r += step) order.push_back(r);
            }
        } else {
            for (int r = 0; r < desc.Height; ++r) order.push_back(r);
        }
        for (int r : order) {
            // Lines come from one compressed stream, so a row that falls off the screen is still
            // decoded before it is dropped.
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
                return gifFailure(gif->Error);
            int y = desc.Top + r;
            if (y < 0 || y >= out.height) continue;
            for (int c = 0; c < desc.Width; ++c) {
                int x = desc.Left + c;
                if (x < 0 || x >= out.width) continue;
                int index = line[static_cast<std::size_t>(c)];
                // Skipped pixels keep the zero fill and so stay transparent; the count check also
                // keeps the index inside the colour table.
                if (index == transparent || index >= map->ColorCount) continue;
                std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4];
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
                p[3] = 255;
            }
        }
        return "OK";
    }
}

}  // namespace

ResultText decodeGif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out) {
    MemoryInput input{bytes};
    int error = 0;
    // Declared after input so that it is destroyed first: giflib holds a pointer to input until
    // the handle is closed.
    GifCloser closer{DGifOpen(&input, readMemory, &error)};
    if (!closer.gif) return gifFailure(error);
    return readFirstFrame(closer.gif, limits, out);
}

}  // namespace mv
