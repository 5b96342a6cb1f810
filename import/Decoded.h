// The library side of the import: file bytes to straight-alpha sRGB pixels,
// and those pixels fitted to the picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "import/Import.h"
#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

// Leaves the bytes a resize adds as they are: a decoder that writes every pixel
// need not pay for filling them first.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
using PixelBytes = std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>>;

// Straight (not premultiplied) 8-bit sRGB with alpha, row-major, upright.
struct RgbaImage {
    int width = 0;
    int height = 0;
    PixelBytes pixels;  // 4 bytes a pixel: red, green, blue, alpha; resize leaves them unset
};

struct DecodeLimits {
    // A picture decoded whole into memory; one whose rows go to the fit as they come
    // may have up to mostStreamedPixels.
    std::uint64_t mostPixels = kMostSourcePixels;
    std::uint64_t mostStreamedPixels = kMostStreamedPixels;
    int mostSide = kMostSourceSide;
    std::uint64_t mostFileBytes = kMostFileBytes;
    // Threads a library's own decoder may use for one picture (libheif, libjxl); 0: one a core.
    int threads = 0;
    // What the picture is fitted to.
    ScreenSize screen = kTi92Screen;
    // A decoder that shrinks on load keeps kCopyScreens x the screen each way, for the
    // source copy, rather than twice the fit.
    bool forCopy = false;
    // What a streamed decoder may hold at once of a picture whose rows do not come top
    // down (an interlaced GIF's colour indices); more is read again in bands.
    std::uint64_t mostBandBytes = 16u << 20;
    // How its colours become grays.
    GrayRule gray = GrayRule::average;
};

struct PictureCodecs;
// Where the decoders that need a library come from: the modules, each loaded on first
// use, unless one table linked into the program stands in for them all (the fuzzer's).
struct PictureCodecsSource {
    const PictureCodecs* linkedIn = nullptr;
};

// The size a picture of w x h takes on the screen: aspect kept, rounded, never enlarged.
void fitSize(int width, int height, ScreenSize screen, int& fitWidth, int& fitHeight);

// Takes a picture row by row as the decoder makes it, top row first, so that a
// whole picture need never be stored.
class RowSink {
  public:
    // width x height: the rows to come (fewer when shrunk on load); sourceWidth x
    // sourceHeight: the upright size the file claims.
    virtual void begin(int width, int height, int sourceWidth, int sourceHeight) = 0;
    // The next row, width pixels as in RgbaImage; not kept after the call.
    virtual void row(const std::uint8_t* rgba) = 0;

  protected:
    ~RowSink() = default;
};

// fitIntoPicture row by row, with the same float operations in the same order: the same bytes.
class PictureFit final : public RowSink {
  public:
    PictureFit(Picture& picture, ScreenSize screen, GrayRule rule = GrayRule::average);
    ~PictureFit();
    PictureFit(const PictureFit&) = delete;
    PictureFit& operator=(const PictureFit&) = delete;

    // Whites the picture and fits the width x height rows to come into fitWidth x fitHeight.
    void start(int width, int height, int fitWidth, int fitHeight);
    // start() into the size fitSize gives the source.
    void begin(int width, int height, int sourceWidth, int sourceHeight) override;
    void row(const std::uint8_t* rgba) override;
    // True once begin() or start() was called: the rows came to the fit.
    bool begun() const { return state_ != nullptr; }

  private:
    struct State;
    Picture& picture_;
    ScreenSize screen_;
    GrayRule rule_;
    std::unique_ptr<State> state_;
};

// Hands the rows to two sinks: the fit and the copy's shrink.
class TeeSink final : public RowSink {
  public:
    TeeSink(RowSink& first, RowSink& second) : first_(first), second_(second) {}
    void begin(int width, int height, int sourceWidth, int sourceHeight) override {
        first_.begin(width, height, sourceWidth, sourceHeight);
        second_.begin(width, height, sourceWidth, sourceHeight);
    }
    void row(const std::uint8_t* rgba) override {
        first_.row(rgba);
        second_.row(rgba);
    }

  private:
    RowSink& first_;
    RowSink& second_;
};

// Shrinks the rows into a SourceCopy by whole blocks, in linear light.
class CopySink final : public RowSink {
  public:
    CopySink(SourceCopy& copy, ScreenSize screen);
    void begin(int width, int height, int sourceWidth, int sourceHeight) override;
    void row(const std::uint8_t* rgba) override;
    bool begun() const { return begun_; }
    // The rows came at the decoder's own size, not shrunk further.
    bool unshrunk() const { return factor_ == 1; }
    // The rows of a picture decoded whole.
    void takeWhole(const RgbaImage& image, int sourceWidth, int sourceHeight);

  private:
    void flush(int rows);
    SourceCopy& copy_;
    ScreenSize screen_;
    bool begun_ = false;
    int width_ = 0;
    int height_ = 0;
    int factor_ = 1;
    int rowsIn_ = 0;
    std::vector<std::uint64_t> sums_;  // linear red, green, blue times alpha, and alpha, a cell
};

// Decodes any picture format the libraries know (PNG, JPEG, GIF, WebP, TIFF,
// HEIC, AVIF, JPEG XL, PNM, every kind of BMP). sourceWidth/Height get the upright
// size the file claims; `out` may be smaller when the decoder shrank on load (JPEG, WebP).
// With a sink, a decoder that can (JPEG, HEIF, PNG, GIF, TIFF, WebP, JPEG XL) hands it the rows
// instead of filling `out`.
ResultText decodePicture(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                         RgbaImage& out, int& sourceWidth, int& sourceHeight,
                         RowSink* sink = nullptr, PictureCodecsSource codecs = {});

// The refusal of a picture whose first bytes already claim a size over the limits it
// would be read with (PNG, GIF); empty when they do not, or cannot tell.
ResultText headSizeRefusal(std::span<const std::uint8_t> head, const DecodeLimits& limits);

// True when the bytes start like a format decodePicture knows.
bool knownPictureFormat(std::span<const std::uint8_t> bytes);

// Shrinks (in linear light) into fitWidth x fitHeight, lays it over white and
// writes the grays into the picture's buffer by `rule` (the BMP reader's average by default).
void fitIntoPicture(const RgbaImage& image, int fitWidth, int fitHeight, Picture& picture,
                    GrayRule rule = GrayRule::average);

// Bytes served in order from wherever they are (an open file), for a decoder that
// takes them as it goes rather than all at once.
struct PictureInput {
    void* context = nullptr;
    // Copies up to n bytes; fewer only at the end or after a failure.
    std::size_t (*read)(void* context, std::uint8_t* to, std::size_t n) = nullptr;
    // Moves to a byte position; null, or false, where the input cannot (a stream).
    bool (*seek)(void* context, std::uint64_t position) = nullptr;
    // The length in bytes; 0 where it is not known.
    std::uint64_t size = 0;

    bool canSeek() const { return seek != nullptr && size != 0; }
};

// Bytes in memory as a PictureInput; `position` is where the next read starts.
struct MemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;

    PictureInput input() {
        return {this,
                [](void* context, std::uint8_t* to, std::size_t n) {
                    auto* in = static_cast<MemoryInput*>(context);
                    n = std::min(n, in->bytes.size() - in->position);
                    if (n > 0) std::copy_n(in->bytes.data() + in->position, n, to);
                    in->position += n;
                    return n;
                },
                [](void* context, std::uint64_t position) {
                    auto* in = static_cast<MemoryInput*>(context);
                    in->position = static_cast<std::size_t>(
                        std::min<std::uint64_t>(position, in->bytes.size()));
                    return true;
                },
                bytes.size()};
    }
};

// A RowSink that keeps every row: the whole picture, for the callers that want it so.
class WholeImageSink final : public RowSink {
  public:
    explicit WholeImageSink(RgbaImage& out) : out_(out) {}
    void begin(int width, int height, int, int) override {
        out_.width = width;
        out_.height = height;
        out_.pixels.resize(static_cast<std::size_t>(width) * height * 4);
        next_ = 0;
    }
    void row(const std::uint8_t* rgba) override {
        const std::size_t bytes = static_cast<std::size_t>(out_.width) * 4;
        if (next_ >= out_.height) return;
        std::copy_n(rgba, bytes, out_.pixels.data() + static_cast<std::size_t>(next_++) * bytes);
    }

  private:
    RgbaImage& out_;
    int next_ = 0;
};

// What decodePngRows says of a picture that must be decoded whole (interlaced, turned)
// and is within the whole-picture limit; the sink got nothing.
inline constexpr const char* kDecodeWhole = "decode whole";

// A PNG's rows from the input into the sink, the file read as the rows need it.
ResultText decodePngRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                         int& sourceHeight, RowSink& sink);
// The same for GIF and TIFF (libtiff moves about the file: the input must seek), and for
// PNM and the BMPs the exact reader refuses (a bottom-up one is read from its end in
// pieces: the input must seek). kDecodeWhole where the picture must be decoded whole.
ResultText decodeGifRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                         int& sourceHeight, RowSink& sink);
ResultText decodeTiffRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                          int& sourceHeight, RowSink& sink);
ResultText decodePnmRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                         int& sourceHeight, RowSink& sink);
ResultText decodeAnyBmpRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                            int& sourceHeight, RowSink& sink);
// Whichever of those the input's first bytes call for, its module loaded as decodePicture
// would; kDecodeWhole for a format decoded whole, or one not known, with the input at 0.
ResultText decodeRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                      int& sourceHeight, RowSink& sink, PictureCodecsSource codecs = {});

// The per-format decoders behind decodePicture; each checks the claimed size
// against the limits before it allocates the pixels.
ResultText decodePng(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink);
// The whole picture into `out`.
inline ResultText decodePng(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                            RgbaImage& out) {
    int width = 0;
    int height = 0;
    return decodePng(bytes, limits, out, width, height, nullptr);
}
ResultText decodeJpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink);
ResultText decodeGif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink);
// The whole picture into `out`.
inline ResultText decodeGif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                            RgbaImage& out) {
    int width = 0;
    int height = 0;
    return decodeGif(bytes, limits, out, width, height, nullptr);
}
// A large lossy WebP is shrunk on load: `out` (or the sink's rows) may be smaller than
// the source.
ResultText decodeWebp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink);
// The picture into `out`.
inline ResultText decodeWebp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                             RgbaImage& out) {
    int width = 0;
    int height = 0;
    return decodeWebp(bytes, limits, out, width, height, nullptr);
}
ResultText decodeTiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink);
// The whole picture into `out`.
inline ResultText decodeTiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                             RgbaImage& out) {
    int width = 0;
    int height = 0;
    return decodeTiff(bytes, limits, out, width, height, nullptr);
}
// HEIC and AVIF: the primary picture with the file's turns and crop applied.
ResultText decodeHeif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink);
// JPEG XL, turned upright by libjxl; with a sink, the rows go to it once the picture is
// decoded, an opaque one held as RGB until then.
ResultText decodeJxl(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink);
// The whole picture into `out`.
inline ResultText decodeJxl(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                            RgbaImage& out) {
    int width = 0;
    int height = 0;
    return decodeJxl(bytes, limits, out, width, height, nullptr);
}
ResultText decodePnm(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                     RgbaImage& out);
ResultText decodeAnyBmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                        RgbaImage& out, PictureCodecsSource codecs = {});

// importPicture with limits and decoders of the caller's choosing (the fuzzer's
// limits are smaller, its decoders linked in).
ResultText importPictureWithLimits(Files& files, const std::string& path,
                                   const DecodeLimits& limits, Picture& picture, Levels& levels,
                                   ImportReport& report, PictureCodecsSource codecs = {},
                                   SourceCopy* keep = nullptr);

// The limits of a picture whose rows go to the fit as they are decoded.
inline DecodeLimits streamedLimits(DecodeLimits limits) {
    limits.mostPixels = std::max(limits.mostPixels, limits.mostStreamedPixels);
    return limits;
}

// The refusal for a size over the limits, or empty when it is within them.
// Inline: the decoders in the imaging module need it too.
inline ResultText sizeRefusal(std::uint64_t width, std::uint64_t height,
                              const DecodeLimits& limits) {
    if (width == 0 || height == 0) return "Picture too small !";
    // The limit, so the user knows how far to shrink it; short enough for the menu's alert.
    const std::string picture =
        "Picture of " + std::to_string(width) + "x" + std::to_string(height);
    if (width > static_cast<std::uint64_t>(limits.mostSide) ||
        height > static_cast<std::uint64_t>(limits.mostSide)) {
        return picture + " has a side over " + std::to_string(limits.mostSide) + " !";
    }
    if (width * height > limits.mostPixels) {
        const std::uint64_t million = 1'000'000;
        return picture + " is over " +
               (limits.mostPixels % million == 0
                    ? std::to_string(limits.mostPixels / million) + " MP !"
                    : std::to_string(limits.mostPixels) + " pixels !");
    }
    return {};
}

// The refusal of a picture that must be decoded whole (`kind` says why: "Interlaced PNG")
// when it is over the whole-picture limit but would stream; else as sizeRefusal.
inline ResultText wholeSizeRefusal(std::uint64_t width, std::uint64_t height,
                                   const DecodeLimits& limits, const char* kind) {
    if (ResultText r = sizeRefusal(width, height, streamedLimits(limits)); !r.empty()) return r;
    if (width * height <= limits.mostPixels) return {};
    return std::string(kind) + " over " + std::to_string(limits.mostPixels / 1'000'000) +
           " megapixels !";
}

// An 8-bit gray PNG of width x height from row-major grays; false when libpng fails.
bool encodeGrayPng(const std::uint8_t* grays, int width, int height,
                   std::vector<std::uint8_t>& out);
// An 8-bit palette PNG of the width x height indices (rows `stride` apart), each pixel
// scale x scale, with `colours` RGB entries; false when libpng fails.
bool encodePalettePng(const std::uint8_t* indices, int stride, int width, int height, int scale,
                      const std::uint8_t* rgb, int colours, std::vector<std::uint8_t>& out);

}  // namespace mv
