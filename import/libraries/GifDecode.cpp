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
    return std::string("GIF: ") + (text ? text : "cannot be read");
}

// One line of the frame laid on a transparent screen line.
void layLine(const GifImageDesc& desc, const ColorMapObject& map, int transparent,
             const GifPixelType* line, std::uint8_t* screenRow, int screenWidth) {
    for (int c = 0; c < desc.Width; ++c) {
        int x = desc.Left + c;
        if (x < 0 || x >= screenWidth) continue;
        int index = line[c];
        if (index == transparent || index >= map.ColorCount) continue;
        std::uint8_t* p = screenRow + static_cast<std::size_t>(x) * 4;
        p[0] = map.Colors[index].Red;
        p[1] = map.Colors[index].Green;
        p[2] = map.Colors[index].Blue;
        p[3] = 255;
    }
}

// The screen row by row: the frame's lines where it lies, a transparent line elsewhere, so
// a small frame on a huge screen costs two screen lines. An interlaced frame comes in four
// passes: its colour indices are kept until the last.
ResultText streamFrame(GifFileType* gif, const ColorMapObject& map, int transparent,
                       RowSink& sink) {
    const GifImageDesc& desc = gif->Image;
    const int width = gif->SWidth;
    const int height = gif->SHeight;
    const auto lineBytes = static_cast<std::size_t>(desc.Width);
    std::vector<GifPixelType> indices(desc.Interlace ? lineBytes * desc.Height : lineBytes);
    if (desc.Interlace) {
        for (int start : {0, 4, 2, 1}) {
            int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
            for (int r = start; r < desc.Height; r += step) {
                if (DGifGetLine(gif, &indices[static_cast<std::size_t>(r) * lineBytes],
                                desc.Width) == GIF_ERROR)
                    return gifFailure(gif->Error);
            }
        }
    }
    const std::vector<std::uint8_t> clear(static_cast<std::size_t>(width) * 4, 0);
    std::vector<std::uint8_t> row(clear.size());
    sink.begin(width, height, width, height);
    for (int y = 0; y < height; ++y) {
        const int r = y - desc.Top;
        if (r < 0 || r >= desc.Height) {
            sink.row(clear.data());
            continue;
        }
        GifPixelType* line = indices.data();
        if (desc.Interlace) {
            line += static_cast<std::size_t>(r) * lineBytes;
        } else if (DGifGetLine(gif, line, desc.Width) == GIF_ERROR) {
            return gifFailure(gif->Error);
        }
        std::copy(clear.begin(), clear.end(), row.begin());
        layLine(desc, map, transparent, line, row.data(), width);
        sink.row(row.data());
    }
    // Lines below the screen are still read: a cut-short frame fails as it did whole.
    for (int r = std::max(0, height - desc.Top); r < desc.Height; ++r) {
        if (!desc.Interlace && DGifGetLine(gif, indices.data(), desc.Width) == GIF_ERROR)
            return gifFailure(gif->Error);
    }
    return "OK";
}

// The first frame on the logical screen; what it does not cover stays transparent.
ResultText readFirstFrame(GifFileType* gif, const DecodeLimits& limits, RgbaImage& out,
                          RowSink* sink) {
    const auto screenWidth = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
    const auto screenHeight = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
    if (ResultText r =
            sizeRefusal(screenWidth, screenHeight, sink ? streamedLimits(limits) : limits);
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
            while (block) {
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
        if (!sizeRefusal(static_cast<std::uint64_t>(desc.Width),
                         static_cast<std::uint64_t>(desc.Height), limits)
                 .empty() &&
            (!sink || desc.Interlace ||
             !sizeRefusal(static_cast<std::uint64_t>(desc.Width),
                          static_cast<std::uint64_t>(desc.Height), streamedLimits(limits))
                  .empty()))
            return "GIF: frame too large";
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map) return "GIF: no colour table";
        if (sink) return streamFrame(gif, *map, transparent, *sink);
        out.width = gif->SWidth;
        out.height = gif->SHeight;
        out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        std::vector<int> order;
        if (desc.Interlace) {
            for (int start : {0, 4, 2, 1}) {
                int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
                for (int r = start; r < desc.Height; r += step) order.push_back(r);
            }
        } else {
            for (int r = 0; r < desc.Height; ++r) order.push_back(r);
        }
        for (int r : order) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
                return gifFailure(gif->Error);
            int y = desc.Top + r;
            if (y < 0 || y >= out.height) continue;
            for (int c = 0; c < desc.Width; ++c) {
                int x = desc.Left + c;
                if (x < 0 || x >= out.width) continue;
                int index = line[static_cast<std::size_t>(c)];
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
                     RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink) {
    MemoryInput input{bytes};
    int error = 0;
    GifCloser closer{DGifOpen(&input, readMemory, &error)};
    if (!closer.gif) return gifFailure(error);
    sourceWidth = std::max(closer.gif->SWidth, 0);
    sourceHeight = std::max(closer.gif->SHeight, 0);
    return readFirstFrame(closer.gif, limits, out, sink);
}

}  // namespace mv
