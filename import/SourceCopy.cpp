/*
 * Keeps a reduced RGBA copy of a decoded picture and renders any framing of it into the gray
 * Picture without decoding again. CopySink builds the copy from rows, averaging square cells in
 * linear light, while keepGrayCopy builds it from a picture that is already gray. Framing regions
 * are measured in source pixels after the quarter turns, so frameIntoPicture scales them to the
 * copy, cuts and turns the part, shrinks it, then enlarges it if needed. For CopySink, begin must
 * come before the rows, which must arrive from top to bottom.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "import/Decoded.h"

namespace mv {
namespace {

// 8-bit sRGB to 16-bit linear light, and back through every 16-bit value.
const std::array<std::uint16_t, 256>& linear16() {
    // Built on the first call and shared by later ones.
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            const double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            t[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::lround(lin * 65535));
        }
        return t;
    }();
    return table;
}

const std::vector<std::uint8_t>& srgbOf16() {
    static const std::vector<std::uint8_t> table = [] {
        // One entry for each 16-bit value, so a mean of linear16 entries can index it directly.
        std::vector<std::uint8_t> t(65536);
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double v = static_cast<double>(i) / 65535;
            const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            t[i] = static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
        }
        return t;
    }();
    return table;
}

// The size fitSize gives, but a smaller region is enlarged to the screen too.
void coverSize(int width, int height, ScreenSize screen, int& fitWidth, int& fitHeight) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    // Compares the proportions by cross products, without division. A 100x50 region on a 160x120
    // screen gives 12000 >= 8000, so the width becomes 160 and the height 16100 / 200 = 80.
    if (w * screen.height >= h * screen.width) {
        fitWidth = screen.width;
        fitHeight = static_cast<int>((2 * h * screen.width + w) / (2 * w));
    } else {
        fitHeight = screen.height;
        fitWidth = static_cast<int>((2 * w * screen.height + h) / (2 * h));
    }
    // A very thin region can round to 0 on its short side; the clamp keeps one pixel.
    fitWidth = std::clamp(fitWidth, 1, screen.width);
    fitHeight = std::clamp(fitHeight, 1, screen.height);
}

// The largest centred region with the screen's proportions. For 400x100 on a 160x120 screen the
// width is 32120 / 240 = 133, the height stays 100 and x is 133.
CropRect fillRegion(int width, int height, ScreenSize screen) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    CropRect r;
    r.width = static_cast<int>(
        std::min<std::int64_t>(w, (2 * h * screen.width + screen.height) / (2 * screen.height)));
    r.height = static_cast<int>(
        std::min<std::int64_t>(h, (2 * w * screen.height + screen.width) / (2 * screen.width)));
    r.width = std::max(r.width, 1);
    r.height = std::max(r.height, 1);
    r.x = (width - r.width) / 2;
    r.y = (height - r.height) / 2;
    return r;
}

// The copy's pixel under (u, v) of the copy as the framing turns and mirrors it.
struct Orientation {
    int turns;
    bool mirror;
    int width;  // the copy's
    int height;
    int seenWidth() const { return turns % 2 ? height : width; }
    // Maps a seen position back to a pixel index of the unturned copy. With one turn of a copy 4
    // wide and 3 high, (0, 0) gives x = 0, y = 2, the bottom left pixel at index 8, so the picture
    // is seen turned clockwise.
    std::size_t at(int u, int v) const {
        // The mirror acts on the turned view, so it is undone before the turn.
        if (mirror) u = seenWidth() - 1 - u;
        int x = u;
        int y = v;
        switch (turns) {
            case 1:
                x = v, y = height - 1 - u;
                break;
            case 2:
                x = width - 1 - u, y = height - 1 - v;
                break;
            case 3:
                x = width - 1 - v, y = u;
                break;
            default:
                break;
        }
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x);
    }
};

// Nearest pixels of a width x height block of grays stretched over the picture's own size.
void enlargeGrays(const std::vector<std::uint8_t>& grays, int width, int height, Picture& picture) {
    const int ow = picture.width;
    const int oh = picture.height;
    for (int y = 0; y < oh; ++y) {
        // Samples at the middle of each output row: 2 rows stretched over 4 give 0, 0, 1, 1. As 2
        // * y + 1 is below 2 * oh, the result stays below height.
        const int sy = static_cast<int>((2 * y + 1) * static_cast<std::int64_t>(height) / (2 * oh));
        // Picture rows lie kPictureColumns apart, however narrow the picture is.
        std::uint8_t* out = picture.buffer->data() + y * kPictureColumns;
        for (int x = 0; x < ow; ++x) {
            const int sx =
                static_cast<int>((2 * x + 1) * static_cast<std::int64_t>(width) / (2 * ow));
            out[x] = grays[static_cast<std::size_t>(sy * width + sx)];
        }
    }
}

}  // namespace

CopySink::CopySink(SourceCopy& copy, ScreenSize screen) : copy_(copy), screen_(screen) {}

void CopySink::begin(int width, int height, int sourceWidth, int sourceHeight) {
    begun_ = true;
    width_ = width;
    height_ = height;
    rowsIn_ = 0;
    // The smaller ratio decides, so a large picture keeps at least kCopyScreens screens along both
    // sides unless the pixel cap below raises the factor further.
    factor_ = std::max(1, std::min(width / (kCopyScreens * screen_.width),
                                   height / (kCopyScreens * screen_.height)));
    auto cells = [&](int f) {
        // Sides round up, so a partial cell at the edge counts: 10 columns at factor 4 make 3
        // cells.
        return static_cast<std::int64_t>((width + f - 1) / f) * ((height + f - 1) / f);
    };
    while (cells(factor_) > kMostCopyPixels) ++factor_;
    copy_ = SourceCopy{};
    copy_.screen = screen_;
    copy_.sourceWidth = sourceWidth;
    copy_.sourceHeight = sourceHeight;
    copy_.width = (width + factor_ - 1) / factor_;
    copy_.height = (height + factor_ - 1) / factor_;
    copy_.pixels.resize(static_cast<std::size_t>(copy_.width) * copy_.height * 4);
    if (factor_ > 1) sums_.assign(static_cast<std::size_t>(copy_.width) * 4, 0);
}

// Turns the sums of one finished row of cells into pixels; rows is how many source rows went into
// them, fewer than factor_ at a cut-off bottom edge.
void CopySink::flush(int rows) {
    const std::vector<std::uint8_t>& toSrgb = srgbOf16();
    // row() has already counted the row that completed the cells, hence the minus one.
    const int cellRow = (rowsIn_ - 1) / factor_;
    std::uint8_t* out = copy_.pixels.data() + static_cast<std::size_t>(cellRow) * copy_.width * 4;
    for (int i = 0; i < copy_.width; ++i) {
        // The last cell may be narrower: with 10 columns and factor 4, cell 2 covers 10 - 8 = 2.
        const int columns = std::min(width_, (i + 1) * factor_) - i * factor_;
        const std::uint64_t count = static_cast<std::uint64_t>(columns) * rows;
        std::uint64_t* s = &sums_[static_cast<std::size_t>(i) * 4];
        const std::uint64_t alpha = s[3];
        // The colour sums are weighted by alpha, so dividing by the alpha sum keeps transparent
        // pixels from tinting the mean. A wholly transparent cell becomes white with alpha 0.
        for (int c = 0; c < 3; ++c)
            out[i * 4 + c] = alpha == 0 ? 255 : toSrgb[static_cast<std::size_t>(s[c] / alpha)];
        // Alpha is averaged over every pixel of the cell: one opaque pixel among 16 gives (255 +
        // 8) / 16 = 16.
        out[i * 4 + 3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        std::fill(s, s + 4, 0);
    }
}

void CopySink::row(const std::uint8_t* rgba) {
    // Rows before begin or past the announced height are ignored, as there is no place for them in
    // the copy.
    if (!begun_ || rowsIn_ >= height_) return;
    const int r = rowsIn_++;
    if (factor_ == 1) {
        std::memcpy(copy_.pixels.data() + static_cast<std::size_t>(r) * width_ * 4, rgba,
                    static_cast<std::size_t>(width_) * 4);
        return;
    }
    const std::array<std::uint16_t, 256>& lin = linear16();
    for (int x = 0; x < width_; ++x) {
        const std::uint8_t* p = rgba + x * 4;
        std::uint64_t* s = &sums_[static_cast<std::size_t>(x / factor_) * 4];
        const std::uint64_t a = p[3];
        s[0] += lin[p[0]] * a;
        s[1] += lin[p[1]] * a;
        s[2] += lin[p[2]] * a;
        s[3] += a;
    }
    const int top = r / factor_ * factor_;
    // A row of cells ends at its last source row or at the picture's: with height 10 and factor 4,
    // row 9 flushes the 2 rows from 8 on.
    if (r + 1 == std::min(height_, top + factor_)) flush(r + 1 - top);
}

// Sends an image already in memory down the same path as streamed rows. The source size is only
// recorded; the cells follow the image's own size.
void CopySink::takeWhole(const RgbaImage& image, int sourceWidth, int sourceHeight) {
    begin(image.width, image.height, sourceWidth, sourceHeight);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    for (int r = 0; r < image.height; ++r) row(image.pixels.data() + r * stride);
}

// The picture serves as its own source here, so source, copy and fitted sizes are equal. The grays
// flag lets frameIntoPicture take these levels unchanged where no shrinking is needed.
void keepGrayCopy(const Picture& picture, ScreenSize screen, SourceCopy& copy) {
    copy = SourceCopy{};
    copy.screen = screen;
    copy.grays = true;
    copy.width = copy.sourceWidth = picture.width;
    copy.height = copy.sourceHeight = picture.height;
    copy.pixels.resize(static_cast<std::size_t>(copy.width) * copy.height * 4);
    for (int y = 0; y < copy.height; ++y)
        for (int x = 0; x < copy.width; ++x) {
            const std::uint8_t g =
                (*picture.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)];
            std::uint8_t* p = &copy.pixels[static_cast<std::size_t>(y * copy.width + x) * 4];
            p[0] = p[1] = p[2] = g;
            p[3] = 255;
        }
    copy.fitted.resize(static_cast<std::size_t>(copy.width) * copy.height);
    for (std::size_t i = 0; i < copy.fitted.size(); ++i) copy.fitted[i] = copy.pixels[i * 4];
    copy.fittedWidth = copy.width;
    copy.fittedHeight = copy.height;
}

int seenWidth(const SourceCopy& copy, const Framing& framing) {
    return framing.quarterTurns % 2 ? copy.sourceHeight : copy.sourceWidth;
}

int seenHeight(const SourceCopy& copy, const Framing& framing) {
    return framing.quarterTurns % 2 ? copy.sourceWidth : copy.sourceHeight;
}

// A crop takes precedence over fill and is returned unchecked; frameIntoPicture runs
// framingRefusal first.
CropRect framedRegion(const SourceCopy& copy, const Framing& framing) {
    const int w = seenWidth(copy, framing);
    const int h = seenHeight(copy, framing);
    if (framing.crop) return *framing.crop;
    if (framing.fill) return fillRegion(w, h, copy.screen);
    return CropRect{0, 0, w, h};
}

// The entry z is twice the magnification: z = 3 turns a base 300 wide into 601 / 3 = 200. The
// region is centred on the middle of `around`, then pushed back inside the picture. zoomStep must
// be a valid index, and an entry of 2 or more keeps the region within the base, which the clamps
// rely on.
CropRect zoomedRegion(const SourceCopy& copy, const Framing& framing, int zoomStep,
                      const CropRect& around) {
    const int w = seenWidth(copy, framing);
    const int h = seenHeight(copy, framing);
    const CropRect base = framing.fill ? fillRegion(w, h, copy.screen) : CropRect{0, 0, w, h};
    const int z = kZoomHalves[static_cast<std::size_t>(zoomStep)];
    CropRect r;
    r.width = std::max(1, (2 * base.width + z / 2) / z);
    r.height = std::max(1, (2 * base.height + z / 2) / z);
    r.x = std::clamp((2 * around.x + around.width - r.width) / 2, 0, w - r.width);
    r.y = std::clamp((2 * around.y + around.height - r.height) / 2, 0, h - r.height);
    return r;
}

// An empty text means the framing can be used, which includes every framing without a crop.
ResultText framingRefusal(const SourceCopy& copy, const Framing& framing) {
    if (!framing.crop) return {};
    const CropRect& c = *framing.crop;
    const int w = seenWidth(copy, framing);
    const int h = seenHeight(copy, framing);
    if (c.x >= 0 && c.y >= 0 && c.width >= 1 && c.height >= 1 && c.x + c.width <= w &&
        c.y + c.height <= h)
        return {};
    return "Crop " + std::to_string(c.x) + "," + std::to_string(c.y) + "," +
           std::to_string(c.width) + "," + std::to_string(c.height) +
           " is not inside the picture of " + std::to_string(w) + "x" + std::to_string(h) + " !";
}

void frameIntoPicture(const SourceCopy& copy, const Framing& framing, Picture& picture) {
    if (copy.empty()) return;
    // A neutral framing, or a crop outside the picture, shows the stored fitted grays without a
    // new fit.
    if (framing.isNeutral() || !framingRefusal(copy, framing).empty()) {
        picture.buffer->fill(255);
        for (int y = 0; y < copy.fittedHeight; ++y)
            std::memcpy(picture.buffer->data() + y * kPictureColumns,
                        copy.fitted.data() + static_cast<std::size_t>(y) * copy.fittedWidth,
                        static_cast<std::size_t>(copy.fittedWidth));
        picture.width = static_cast<std::uint8_t>(copy.fittedWidth);
        picture.height = static_cast<std::uint8_t>(copy.fittedHeight);
        return;
    }
    const int sw = seenWidth(copy, framing);
    const int sh = seenHeight(copy, framing);
    const CropRect region = framedRegion(copy, framing);
    int ow = 0;
    int oh = 0;
    // Crop and fill enlarge a small region to the screen.
    if (framing.crop || framing.fill)
        coverSize(region.width, region.height, copy.screen, ow, oh);
    else
        fitSize(region.width, region.height, copy.screen, ow, oh);

    // The region in the turned copy's pixels, at least one of them.
    const Orientation turn{framing.quarterTurns % 4, framing.mirror, copy.width, copy.height};
    const std::int64_t cw = turn.seenWidth();
    const std::int64_t ch = framing.quarterTurns % 2 ? copy.width : copy.height;
    // The start rounds down and the end up, so a copy pixel partly under the region is included.
    // With a source 1000 wide and a copy 250 wide, x = 10 and width 7 give x0 = 2 and x1 = 5249 /
    // 1000 = 5.
    const int x0 = static_cast<int>(region.x * cw / sw);
    const int y0 = static_cast<int>(region.y * ch / sh);
    const int x1 = std::clamp(static_cast<int>(((region.x + region.width) * cw + sw - 1) / sw),
                              x0 + 1, static_cast<int>(cw));
    const int y1 = std::clamp(static_cast<int>(((region.y + region.height) * ch + sh - 1) / sh),
                              y0 + 1, static_cast<int>(ch));
    RgbaImage part;
    part.width = x1 - x0;
    part.height = y1 - y0;
    part.pixels.resize(static_cast<std::size_t>(part.width) * part.height * 4);
    for (int v = 0; v < part.height; ++v) {
        std::uint8_t* out = part.pixels.data() + static_cast<std::size_t>(v) * part.width * 4;
        for (int u = 0; u < part.width; ++u)
            std::memcpy(out + u * 4, &copy.pixels[turn.at(x0 + u, y0 + v) * 4], 4);
    }

    // Shrunk through the load's fit; an exact reader's grays that need no shrinking are
    // only copied, so that they stay exact.
    const int tw = std::min(ow, part.width);
    const int th = std::min(oh, part.height);
    std::vector<std::uint8_t> grays(static_cast<std::size_t>(tw) * th);
    if (copy.grays && tw == part.width && th == part.height) {
        for (std::size_t i = 0; i < grays.size(); ++i) grays[i] = part.pixels[i * 4];
    } else {
        // The picture serves as scratch space for the fit. The grays are copied out because the
        // buffer is wiped and written again below.
        fitIntoPicture(part, tw, th, picture, copy.gray);
        for (int y = 0; y < th; ++y)
            std::memcpy(grays.data() + static_cast<std::size_t>(y) * tw,
                        picture.buffer->data() + y * kPictureColumns, static_cast<std::size_t>(tw));
    }
    picture.buffer->fill(255);
    picture.width = static_cast<std::uint8_t>(ow);
    picture.height = static_cast<std::uint8_t>(oh);
    enlargeGrays(grays, tw, th, picture);
}

// The framing comes first because it rewrites the picture from the copy; that way the tone does
// not build up over repeated calls. With an empty copy nothing is rewritten, and the tone acts on
// what the picture already holds.
void applyChoices(const SourceCopy& copy, const PictureChoices& choices, Picture& picture) {
    frameIntoPicture(copy, choices.framing, picture);
    applyTone(choices.tone, picture);
}

}  // namespace mv
