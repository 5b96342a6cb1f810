#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "import/Decoded.h"
#include "import/Readers.h"

namespace mv {
namespace {

float srgbToLinear(int value) {
    double v = value / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

const std::array<float, 256>& linearTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = srgbToLinear(i);
        return t;
    }();
    return table;
}

std::uint8_t linearToSrgbByFormula(float linear) {
    double v = std::clamp(static_cast<double>(linear), 0.0, 1.0);
    double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(s * 255));
}

// linearToSrgb by lookups that give exactly the formula's result without the
// three powers a pixel otherwise costs.
constexpr int kSrgbBuckets = 4096;
struct SrgbLookup {
    // The least float each gray 1-255 starts at, and past them one no value reaches.
    std::array<float, 256> starts;
    // The gray at the start of each 1/4096 of the range, and 255 for 1 itself.
    std::array<std::uint8_t, kSrgbBuckets + 1> buckets;

    std::uint8_t operator()(float linear) const {
        // Clamped first so that the lookups need no branch; NaN gives 0, as lround does.
        const float clamped = std::min(linear > 0 ? linear : 0.0f, 1.0f);
        // Scaling by a power of two is exact, so the bucket's start is never above `linear`.
        unsigned gray = buckets[static_cast<std::size_t>(clamped * kSrgbBuckets)];
        // The formula's steepest slope is 12.92, so grays start at least 1/(255 x 12.92)
        // apart, more than a bucket: one bucket holds at most one start.
        gray += clamped >= starts[gray];
        return static_cast<std::uint8_t>(gray);
    }
};

const SrgbLookup& srgbLookup() {
    static const SrgbLookup lookup = [] {
        SrgbLookup l{};
        // The inverse formula lands within a float or two of each start; the formula,
        // which rises with its argument, walks the rest (a bisection costs 30 powers a gray).
        for (int gray = 1; gray <= 255; ++gray) {
            const double edge = (gray - 0.5) / 255;  // where rounding reaches `gray`
            const double guess =
                edge <= 0.04045 ? edge / 12.92 : std::pow((edge + 0.055) / 1.055, 2.4);
            // Non-negative floats order as their bit patterns do.
            std::uint32_t at = std::bit_cast<std::uint32_t>(static_cast<float>(guess));
            while (linearToSrgbByFormula(std::bit_cast<float>(at)) < gray) ++at;
            while (at > 0 && linearToSrgbByFormula(std::bit_cast<float>(at - 1)) >= gray) --at;
            l.starts[static_cast<std::size_t>(gray - 1)] = std::bit_cast<float>(at);
        }
        l.starts[255] = 2.0f;
        for (int i = 0; i <= kSrgbBuckets; ++i) {
            const float low = static_cast<float>(i) / kSrgbBuckets;
            l.buckets[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
                std::upper_bound(l.starts.begin(), l.starts.end() - 1, low) - l.starts.begin());
        }
        return l;
    }();
    return lookup;
}

// Each 8-bit alpha as a fraction, the division done once.
const std::array<float, 256>& alphaTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = i / 255.0f;
        return t;
    }();
    return table;
}

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-9) return 1;
    if (x >= 3) return 0;
    double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// The source taps and weights of each output position along one axis.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;
    std::vector<float> weights;  // count[i] weights for output i, back to back
    int mostCount = 0;
    // The sources under each output's main lobe (within one output pixel of its
    // centre): the filter's result is held to their range, which its negative lobes
    // would otherwise overshoot at a hard edge (a light halo beside a dark outline).
    std::vector<int> lobeFirst;
    std::vector<int> lobeCount;
};

Taps makeTaps(int source, int target) {
    Taps t;
    t.first.resize(static_cast<std::size_t>(target));
    t.count.resize(static_cast<std::size_t>(target));
    t.offset.resize(static_cast<std::size_t>(target));
    t.lobeFirst.resize(static_cast<std::size_t>(target));
    t.lobeCount.resize(static_cast<std::size_t>(target));
    double scale = static_cast<double>(target) / source;  // at most 1: never enlarged
    double support = 3 / scale;
    std::vector<double> w(static_cast<std::size_t>(std::ceil(2 * support)) + 3);
    for (int i = 0; i < target; ++i) {
        double centre = (i + 0.5) / scale;
        int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        int hi = std::min(source - 1, static_cast<int>(std::ceil(centre + support)));
        const std::size_t n = static_cast<std::size_t>(hi - lo + 1);
        if (w.size() < n) w.resize(n);
        double sum = 0;
        for (int s = lo; s <= hi; ++s) {
            double v = lanczos3((s + 0.5 - centre) * scale);
            w[static_cast<std::size_t>(s - lo)] = v;
            sum += v;
        }
        const auto at = static_cast<std::size_t>(i);
        t.first[at] = lo;
        t.count[at] = hi - lo + 1;
        t.offset[at] = static_cast<int>(t.weights.size());
        for (std::size_t k = 0; k < n; ++k)
            t.weights.push_back(static_cast<float>(sum != 0 ? w[k] / sum : 0));
        t.mostCount = std::max(t.mostCount, hi - lo + 1);
        const int lobeLo =
            std::clamp(static_cast<int>(std::ceil(centre - 1 / scale - 0.5)), lo, hi);
        const int lobeHi =
            std::clamp(static_cast<int>(std::floor(centre + 1 / scale - 0.5)), lobeLo, hi);
        t.lobeFirst[at] = lobeLo;
        t.lobeCount[at] = lobeHi - lobeLo + 1;
    }
    return t;
}

// The taps of the last fit along each axis: a folder of photos brings one size after another.
// Shared, so that a fit still running keeps its own when another begins on the thread.
std::shared_ptr<const Taps> tapsFor(int axis, int source, int target) {
    struct Kept {
        int source = 0;
        int target = 0;
        std::shared_ptr<const Taps> taps;
    };
    thread_local Kept kept[2];
    Kept& k = kept[axis];
    if (!k.taps || k.source != source || k.target != target) {
        k.taps = std::make_shared<const Taps>(makeTaps(source, target));
        k.source = source;
        k.target = target;
    }
    return k.taps;
}

// One premultiplied linear-light pixel: red, green, blue, alpha. Four lanes do the
// four channels' float operations side by side, each exactly as one channel alone
// would (SSE2 has no fused multiply-add to change the rounding).
using Lanes = float __attribute__((vector_size(16)));

Lanes linearPixel(const std::uint8_t* p, const std::array<float, 256>& lin,
                  const std::array<float, 256>& alpha) {
    return Lanes{lin[p[0]], lin[p[1]], lin[p[2]], 1.0f} * alpha[p[3]];
}

// Gray 1 is the preview's text colour, never a picture's. A gray pixel keeps its own
// light: the float weights need not sum to exactly 1.
std::uint8_t luminanceGray(Lanes light, const SrgbLookup& toSrgb) {
    const bool gray = light[0] == light[1] && light[1] == light[2];
    const std::uint8_t coded =
        toSrgb(gray ? light[0] : 0.2126f * light[0] + 0.7152f * light[1] + 0.0722f * light[2]);
    return coded == 1 ? 2 : coded;
}

// A pixel laid over white, in linear light; exact for opaque pixels.
std::uint8_t overWhite(Lanes premultiplied, const SrgbLookup& toSrgb, GrayRule rule) {
    const float alpha = std::clamp(premultiplied[3], 0.0f, 1.0f);
    const Lanes white = premultiplied + (1 - alpha);
    if (rule == GrayRule::luminance) return luminanceGray(white, toSrgb);
    return grayOfColour(toSrgb(white[0]), toSrgb(white[1]), toSrgb(white[2]));
}

void copyUnscaledRow(const std::uint8_t* p, int width, std::uint8_t* cell, GrayRule rule) {
    const std::array<float, 256>& lin = linearTable();
    const std::array<float, 256>& alpha = alphaTable();
    const SrgbLookup& toSrgb = srgbLookup();
    for (int c = 0; c < width; ++c, p += 4) {
        cell[c] = p[3] == 255 ? grayOfColour(p[0], p[1], p[2], rule)
                              : overWhite(linearPixel(p, lin, alpha), toSrgb, rule);
    }
}

// Premultiplied linear light, each cell the mean of a factor x factor block
// (blocks cut by the picture's edge average what they hold), summed a source
// row at a time. Without a pre-shrink the mean of one pixel is the pixel: the
// sums and the division by 1 would change nothing.
void linearRow(const std::uint8_t* src, int width, Lanes* line) {
    const std::array<float, 256>& lin = linearTable();
    const std::array<float, 256>& alpha = alphaTable();
    for (int c = 0; c < width; ++c) line[c] = linearPixel(src + c * 4, lin, alpha);
}

void addToBoxRow(const std::uint8_t* src, int width, int factor, Lanes* line, int cells) {
    const std::array<float, 256>& lin = linearTable();
    const std::array<float, 256>& alpha = alphaTable();
    // Each cell's sum stays in a register across its pixels of the row.
    for (int i = 0, left = 0; i < cells; ++i, left += factor) {
        const int right = std::min(width, left + factor);
        Lanes sum = line[i];
        for (int c = left; c < right; ++c) sum += linearPixel(src + c * 4, lin, alpha);
        line[i] = sum;
    }
}

void averageBoxRow(int width, int factor, int rows, Lanes* line, int cells) {
    for (int i = 0; i < cells; ++i) {
        const int left = i * factor;
        const int count = rows * (std::min(width, left + factor) - left);
        line[i] /= static_cast<float>(count);
    }
}

#if defined(__SSE__)
Lanes minLanes(Lanes a, Lanes b) {
    return _mm_min_ps(a, b);
}
Lanes maxLanes(Lanes a, Lanes b) {
    return _mm_max_ps(a, b);
}
#else
Lanes minLanes(Lanes a, Lanes b) {
    for (int i = 0; i < 4; ++i) a[i] = std::min(a[i], b[i]);
    return a;
}
Lanes maxLanes(Lanes a, Lanes b) {
    for (int i = 0; i < 4; ++i) a[i] = std::max(a[i], b[i]);
    return a;
}
#endif

Lanes clampLanes(Lanes v, Lanes low, Lanes high) {
    return minLanes(maxLanes(v, low), high);
}

// The vertical pass for `Pixels` pixels side by side, their sums kept in registers;
// `lobe` of the rows are those under the main lobe.
template <int Pixels>
void filterDown(const float* w, int count, const Lanes* const* rows, int lobeFirst, int lobeCount,
                std::size_t x, Lanes* out) {
    Lanes acc[Pixels] = {};
    for (int t = 0; t < count; ++t)
        for (int j = 0; j < Pixels; ++j) acc[j] += w[t] * rows[t][x + j];
    for (int j = 0; j < Pixels; ++j) {
        Lanes low = rows[lobeFirst][x + j];
        Lanes high = low;
        for (int t = lobeFirst + 1; t < lobeFirst + lobeCount; ++t) {
            low = minLanes(low, rows[t][x + j]);
            high = maxLanes(high, rows[t][x + j]);
        }
        out[x + j] = clampLanes(acc[j], low, high);
    }
}

// The horizontal pass over `Rows` lines at once: they share the taps, and their
// sums are independent chains the processor runs side by side.
template <int Rows>
void filterAcross(const Taps& across, const Lanes* const* lines, Lanes* const* out, int fitWidth) {
    for (int x = 0; x < fitWidth; ++x) {
        const float* w = &across.weights[static_cast<std::size_t>(across.offset[x])];
        const int first = across.first[x];
        const int count = across.count[x];
        Lanes acc[Rows] = {};
        for (int t = 0; t < count; ++t)
            for (int g = 0; g < Rows; ++g) acc[g] += w[t] * lines[g][first + t];
        const int lobeFirst = across.lobeFirst[x];
        const int lobeEnd = lobeFirst + across.lobeCount[x];
        for (int g = 0; g < Rows; ++g) {
            Lanes low = lines[g][lobeFirst];
            Lanes high = low;
            for (int s = lobeFirst + 1; s < lobeEnd; ++s) {
                low = minLanes(low, lines[g][s]);
                high = maxLanes(high, lines[g][s]);
            }
            out[g][x] = clampLanes(acc[g], low, high);
        }
    }
}

}  // namespace

std::uint8_t luminanceOfColour(unsigned red, unsigned green, unsigned blue) {
    const std::array<float, 256>& lin = linearTable();
    return luminanceGray(Lanes{lin[red & 255], lin[green & 255], lin[blue & 255], 1.0f},
                         srgbLookup());
}

void fitSize(int width, int height, ScreenSize screen, int& fitWidth, int& fitHeight) {
    fitWidth = width;
    fitHeight = height;
    if (width <= screen.width && height <= screen.height) return;
    std::int64_t w = width;
    std::int64_t h = height;
    if (w * screen.height >= h * screen.width) {
        fitWidth = screen.width;
        fitHeight = static_cast<int>((2 * h * screen.width + w) / (2 * w));
    } else {
        fitHeight = screen.height;
        fitWidth = static_cast<int>((2 * w * screen.height + h) / (2 * h));
    }
    fitWidth = std::max(fitWidth, 1);
    fitHeight = std::max(fitHeight, 1);
}

// Filtered rows live in a ring just deep enough for one output row's taps plus
// a group being made, rather than in a copy of the whole picture. Eight rows
// across and four pixels down keep the adders busy rather than waiting.
constexpr int kRowsAcross = 8;
constexpr int kPixelsDown = 4;

struct PictureFit::State {
    int width = 0;
    int height = 0;
    int fitWidth = 0;
    int fitHeight = 0;
    bool unscaled = false;
    GrayRule rule = GrayRule::average;
    int factor = 1;
    int boxWidth = 0;
    int boxHeight = 0;
    std::shared_ptr<const Taps> across;
    std::shared_ptr<const Taps> down;
    int ringRows = 0;
    std::vector<Lanes> ring;
    std::vector<Lanes> boxed;  // the group of box rows being summed, kRowsAcross of them
    std::vector<Lanes> acc;
    std::vector<const Lanes*> taps;
    int rowsIn = 0;   // source rows taken
    int made = 0;     // box rows filtered across into the ring, top down
    int needed = 0;   // box rows the last output row reaches
    int nextOut = 0;  // the output row to make next

    Lanes* ringRow(int r) {
        return ring.data() +
               static_cast<std::size_t>(r % ringRows) * static_cast<std::size_t>(fitWidth);
    }
    void filterGroup(int rows);
    void makeReadyRows(Picture& picture);
};

void PictureFit::State::filterGroup(int rows) {
    const Lanes* lines[kRowsAcross];
    Lanes* out[kRowsAcross];
    for (int g = 0; g < rows; ++g) {
        lines[g] = boxed.data() + static_cast<std::size_t>(g) * boxWidth;
        out[g] = ringRow(made + g);
    }
    if (rows == kRowsAcross)
        filterAcross<kRowsAcross>(*across, lines, out, fitWidth);
    else
        for (int g = 0; g < rows; ++g) filterAcross<1>(*across, lines + g, out + g, fitWidth);
    made += rows;
}

void PictureFit::State::makeReadyRows(Picture& picture) {
    const SrgbLookup& toSrgb = srgbLookup();
    const std::size_t w = static_cast<std::size_t>(fitWidth);
    for (; nextOut < fitHeight; ++nextOut) {
        const int y = nextOut;
        const int first = down->first[y];
        const int count = down->count[y];
        if (first + count > made) return;
        const float* weights = &down->weights[static_cast<std::size_t>(down->offset[y])];
        for (int t = 0; t < count; ++t) taps[static_cast<std::size_t>(t)] = ringRow(first + t);
        std::size_t x = 0;
        const int lobeFirst = down->lobeFirst[y] - first;
        const int lobeCount = down->lobeCount[y];
        for (; x + kPixelsDown <= w; x += kPixelsDown)
            filterDown<kPixelsDown>(weights, count, taps.data(), lobeFirst, lobeCount, x,
                                    acc.data());
        for (; x < w; ++x)
            filterDown<1>(weights, count, taps.data(), lobeFirst, lobeCount, x, acc.data());
        std::uint8_t* cells = picture.buffer->data() + y * kPictureColumns;
        for (std::size_t x = 0; x < w; ++x) cells[x] = overWhite(acc[x], toSrgb, rule);
    }
}

PictureFit::PictureFit(Picture& picture, ScreenSize screen, GrayRule rule)
    : picture_(picture), screen_(screen), rule_(rule) {}
PictureFit::~PictureFit() = default;

void PictureFit::begin(int width, int height, int sourceWidth, int sourceHeight) {
    int fitWidth = 0;
    int fitHeight = 0;
    fitSize(sourceWidth, sourceHeight, screen_, fitWidth, fitHeight);
    start(width, height, fitWidth, fitHeight);
}

void PictureFit::start(int width, int height, int fitWidth, int fitHeight) {
    picture_.buffer->fill(255);
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.width = width;
    s.height = height;
    s.fitWidth = fitWidth;
    s.fitHeight = fitHeight;
    s.rule = rule_;
    s.unscaled = fitWidth == width && fitHeight == height;
    if (s.unscaled) return;
    // A box average over whole blocks first (exact for the integer part of the
    // shrink, and cheap), leaving at least twice the fitted size for the Lanczos filter.
    s.factor = std::max(1, std::min(width / (2 * fitWidth), height / (2 * fitHeight)));
    s.boxWidth = (width + s.factor - 1) / s.factor;
    s.boxHeight = (height + s.factor - 1) / s.factor;
    s.across = tapsFor(0, s.boxWidth, fitWidth);
    s.down = tapsFor(1, s.boxHeight, fitHeight);
    s.ringRows = s.down->mostCount + kRowsAcross - 1;
    const std::size_t w = static_cast<std::size_t>(fitWidth);
    s.ring.resize(static_cast<std::size_t>(s.ringRows) * w);
    s.boxed.resize(static_cast<std::size_t>(s.boxWidth) * kRowsAcross);
    s.acc.resize(w);
    s.taps.resize(static_cast<std::size_t>(s.down->mostCount));
    const std::size_t last = static_cast<std::size_t>(fitHeight - 1);
    s.needed = s.down->first[last] + s.down->count[last];
}

void PictureFit::row(const std::uint8_t* rgba) {
    if (!state_ || state_->rowsIn >= state_->height) return;
    State& s = *state_;
    const int r = s.rowsIn++;
    if (s.unscaled) {
        copyUnscaledRow(rgba, s.width, picture_.buffer->data() + r * kPictureColumns, s.rule);
        return;
    }
    // Rows below what the last output row reaches are not needed.
    if (s.made >= s.needed) return;
    const int boxRow = r / s.factor;
    Lanes* line = s.boxed.data() + static_cast<std::size_t>(boxRow - s.made) * s.boxWidth;
    if (s.factor == 1) {
        linearRow(rgba, s.width, line);
    } else {
        const int top = boxRow * s.factor;
        if (r == top) std::fill(line, line + s.boxWidth, Lanes{});
        addToBoxRow(rgba, s.width, s.factor, line, s.boxWidth);
        if (r + 1 < std::min(s.height, top + s.factor)) return;  // the block goes on below
        averageBoxRow(s.width, s.factor, r + 1 - top, line, s.boxWidth);
    }
    const int filled = boxRow + 1 - s.made;
    if (filled < std::min(kRowsAcross, s.boxHeight - s.made)) return;
    s.filterGroup(filled);
    s.makeReadyRows(picture_);
}

void fitIntoPicture(const RgbaImage& image, int fitWidth, int fitHeight, Picture& picture,
                    GrayRule rule) {
    PictureFit fit(picture, ScreenSize{fitWidth, fitHeight}, rule);
    fit.start(image.width, image.height, fitWidth, fitHeight);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    for (int r = 0; r < image.height; ++r) fit.row(image.pixels.data() + r * stride);
}

}  // namespace mv
