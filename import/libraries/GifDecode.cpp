/*
 * Decodes the first frame of a GIF through giflib and lays it on the logical screen, either as
 * rows for a sink or as a whole RGBA image. Both ways start with openFirstFrame, which checks the
 * sizes, finds the transparent index and colour table, and stops just before the frame's lines.
 * giflib then yields lines only in file order, so streamFrame must buffer an interlaced frame or
 * decode it repeatedly, while readWholeFrame can put each line straight in its place. GifCloser
 * owns the open handle, and the colour table pointer is valid only while that handle stays open.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "import/Decoded.h"

namespace mv {
namespace {

// giflib calls this for its input. UserData is the PictureInput address given to DGifOpen, so that
// object must outlive the handle.
int readInput(GifFileType* gif, GifByteType* buffer, int n) {
    auto* in = static_cast<PictureInput*>(gif->UserData);
    if (n <= 0) return 0;
    return static_cast<int>(in->read(in->context, buffer, static_cast<std::size_t>(n)));
}

// Closes the handle on each return path. openFirstFrame may replace the handle in between, so code
// that can reopen must fetch it from here again.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

ResultText gifFailure(int code) {
    const char* text = GifErrorString(code);
    // giflib has no text for an unknown code and returns null.
    return std::string("GIF: ") + (text ? text : "cannot be read");
}

// One line of the frame laid on a transparent screen line.
void layLine(const GifImageDesc& desc, const ColorMapObject& map, int transparent,
             const GifPixelType* line, std::uint8_t* screenRow, int screenWidth) {
    for (int c = 0; c < desc.Width; ++c) {
        int x = desc.Left + c;
        // A frame may reach beyond the screen; the pixels outside are dropped.
        if (x < 0 || x >= screenWidth) continue;
        int index = line[c];
        // Skipped pixels keep what the row held, here transparent. Without a transparent colour
        // the value is -1, which no index equals.
        if (index == transparent || index >= map.ColorCount) continue;
        std::uint8_t* p = screenRow + static_cast<std::size_t>(x) * 4;
        p[0] = map.Colors[index].Red;
        p[1] = map.Colors[index].Green;
        p[2] = map.Colors[index].Blue;
        p[3] = 255;
    }
}

// What the records before the first frame said of it; the map belongs to the open file.
struct FrameStart {
    int transparent = NO_TRANSPARENT_COLOR;
    const ColorMapObject* map = nullptr;
};

// Opens the GIF on the input and reads on to its first frame's lines. A frame interlaced
// over the whole-picture limit streams only where its lines can be read again (in bands).
ResultText openFirstFrame(GifCloser& closer, PictureInput& input, const DecodeLimits& limits,
                          bool streamed, FrameStart& frame, int& sourceWidth, int& sourceHeight) {
    // On a repeated call the old handle is closed first, which also ends the life of the colour
    // table frame.map pointed to.
    if (closer.gif) {
        int ignored = 0;
        DGifCloseFile(closer.gif, &ignored);
    }
    int error = 0;
    closer.gif = DGifOpen(&input, readInput, &error);
    if (!closer.gif) return gifFailure(error);
    GifFileType* gif = closer.gif;
    sourceWidth = std::max(gif->SWidth, 0);
    sourceHeight = std::max(gif->SHeight, 0);
    if (ResultText r = sizeRefusal(static_cast<std::uint64_t>(sourceWidth),
                                   static_cast<std::uint64_t>(sourceHeight),
                                   streamed ? streamedLimits(limits) : limits);
        !r.empty())
        return r;
    // Starts again from the defaults, so nothing from an earlier opening survives, the old map
    // pointer least of all.
    frame = FrameStart{};
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return gifFailure(gif->Error);
        if (record == TERMINATE_RECORD_TYPE) return "GIF without any frame !";
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gifFailure(gif->Error);
            while (block) {
                // block[0] is the length of the data after it, and a graphics control block needs
                // 4 bytes. If several come before the frame, the last one that parses decides.
                if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
                    GraphicsControlBlock gcb;
                    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                        frame.transparent = gcb.TransparentColor;
                }
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gifFailure(gif->Error);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return gifFailure(gif->Error);
        const GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0) return "GIF: empty frame";
        const auto frameWidth = static_cast<std::uint64_t>(desc.Width);
        const auto frameHeight = static_cast<std::uint64_t>(desc.Height);
        // A frame within the plain limits passes. A larger one passes only when streamed, within
        // the streamed limits, and, if interlaced, on an input that can seek, since its bands need
        // further passes.
        if (!sizeRefusal(frameWidth, frameHeight, limits).empty() &&
            (!streamed || (desc.Interlace && !input.canSeek()) ||
             !sizeRefusal(frameWidth, frameHeight, streamedLimits(limits)).empty()))
            return "GIF: frame too large";
        // The frame's own colour table goes before the screen's.
        frame.map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!frame.map) return "GIF: no colour table";
        return "OK";
    }
}

// The frame lines of an interlaced frame in the order the file holds them.
template <typename Each>
bool forInterlacedLines(int height, Each each) {
    // For height 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. The walk ends as
    // soon as `each` returns false.
    for (int start : {0, 4, 2, 1}) {
        const int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
        for (int r = start; r < height; r += step)
            if (!each(r)) return false;
    }
    return true;
}

// The screen row by row: the frame's lines where it lies, a transparent line elsewhere, so
// a small frame on a huge screen costs two screen lines. An interlaced frame comes in four
// passes: its colour indices are kept until the last, in bands of lines within
// mostBandBytes, the frame decoded again from the file's start for each band after the first.
ResultText streamFrame(GifCloser& closer, PictureInput& input, const DecodeLimits& limits,
                       FrameStart frame, RowSink& sink) {
    // A copy, not a reference, because reading a later band closes this handle and opens another.
    const GifImageDesc desc = closer.gif->Image;
    const int width = closer.gif->SWidth;
    const int height = closer.gif->SHeight;
    const auto lineBytes = static_cast<std::size_t>(desc.Width);
    int bandRows = desc.Height;
    // With lines of 1000 bytes, 5000 lines and a bound of 2000000, a band holds 2000 lines and the
    // frame takes three passes. A band has at least one line even if that exceeds the bound.
    if (desc.Interlace && lineBytes * static_cast<std::size_t>(desc.Height) > limits.mostBandBytes)
        bandRows = static_cast<int>(std::max<std::uint64_t>(1, limits.mostBandBytes / lineBytes));
    std::vector<GifPixelType> indices(lineBytes *
                                      static_cast<std::size_t>(desc.Interlace ? bandRows : 1));
    // Takes the lines outside the current band, which must still be decoded to get to the ones
    // after them.
    std::vector<GifPixelType> spare(desc.Interlace ? lineBytes : 0);
    int bandTop = -1;  // the frame line indices[0] holds
    auto readBand = [&](int top) -> ResultText {
        // For the first band the input already stands at the frame's lines. Later ones rewind and
        // reopen, which also refreshes `frame`, so that its map belongs to the new handle.
        if (bandTop >= 0) {
            int w = 0;
            int h = 0;
            if (!input.seek(input.context, 0)) return "GIF: cannot be read";
            if (ResultText r = openFirstFrame(closer, input, limits, true, frame, w, h); r != "OK")
                return r;
        }
        bandTop = top;
        // Every line of the frame is read for each band, so a frame cut short fails on the first
        // pass.
        const bool read = forInterlacedLines(desc.Height, [&](int r) {
            GifPixelType* to = r >= top && r < top + bandRows
                                   ? &indices[static_cast<std::size_t>(r - top) * lineBytes]
                                   : spare.data();
            return DGifGetLine(closer.gif, to, desc.Width) != GIF_ERROR;
        });
        return read ? "OK" : gifFailure(closer.gif->Error);
    };
    // Done before sink.begin, so a damaged interlaced frame fails before the sink has received
    // anything.
    if (desc.Interlace)
        if (ResultText r = readBand(0); r != "OK") return r;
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
            // Rows only move downwards, so passing the end of the band is the one case that needs
            // a new one, starting at this line.
            if (r >= bandTop + bandRows)
                if (ResultText read = readBand(r); read != "OK") return read;
            line += static_cast<std::size_t>(r - bandTop) * lineBytes;
        } else if (DGifGetLine(closer.gif, line, desc.Width) == GIF_ERROR) {
            return gifFailure(closer.gif->Error);
        }
        // Clears the previous line's pixels, which would otherwise show through where this one is
        // transparent.
        std::copy(clear.begin(), clear.end(), row.begin());
        layLine(desc, *frame.map, frame.transparent, line, row.data(), width);
        sink.row(row.data());
    }
    // Lines below the screen are still read: a cut-short frame fails as it did whole.
    for (int r = std::max(0, height - desc.Top); r < desc.Height; ++r) {
        if (!desc.Interlace && DGifGetLine(closer.gif, indices.data(), desc.Width) == GIF_ERROR)
            return gifFailure(closer.gif->Error);
    }
    return "OK";
}

// The first frame on the logical screen in `out`; what it does not cover stays transparent.
ResultText readWholeFrame(GifFileType* gif, const FrameStart& frame, RgbaImage& out) {
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = frame.map;
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    // Zero bytes make each pixel transparent until a frame pixel covers it.
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Maps the file's line order to frame lines, so an interlaced frame needs one line buffer and
    // a single pass.
    std::vector<int> order;
    if (desc.Interlace) {
        forInterlacedLines(desc.Height, [&](int r) {
            order.push_back(r);
            return true;
        });
    } else {
        for (int r = 0; r < desc.Height; ++r) order.push_back(r);
    }
    for (int r : order) {
        // Read before the screen test, because a line off the screen must still be consumed to
        // reach the next.
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gifFailure(gif->Error);
        int y = desc.Top + r;
        if (y < 0 || y >= out.height) continue;
        for (int c = 0; c < desc.Width; ++c) {
            int x = desc.Left + c;
            if (x < 0 || x >= out.width) continue;
            int index = line[static_cast<std::size_t>(c)];
            if (index == frame.transparent || index >= map->ColorCount) continue;
            std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4];
            p[0] = map->Colors[index].Red;
            p[1] = map->Colors[index].Green;
            p[2] = map->Colors[index].Blue;
            p[3] = 255;
        }
    }
    return "OK";
}

}  // namespace

ResultText decodeGifRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                         int& sourceHeight, RowSink& sink) {
    GifCloser closer{nullptr};
    FrameStart frame;
    if (ResultText r =
            openFirstFrame(closer, input, limits, true, frame, sourceWidth, sourceHeight);
        r != "OK")
        return r;
    return streamFrame(closer, input, limits, frame, sink);
}

ResultText decodeGif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink) {
    MemoryInput memory{bytes};
    // With a sink the rows go there under the streamed limits and `out` is left untouched; without
    // one the whole image must fit the plain limits.
    if (sink) return decodeGifRows(memory.input(), limits, sourceWidth, sourceHeight, *sink);
    PictureInput input = memory.input();
    GifCloser closer{nullptr};
    FrameStart frame;
    if (ResultText r =
            openFirstFrame(closer, input, limits, false, frame, sourceWidth, sourceHeight);
        r != "OK")
        return r;
    return readWholeFrame(closer.gif, frame, out);
}

}  // namespace mv
