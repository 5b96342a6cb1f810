/*
 * Shrinks an RGBA picture into the gray cells of a Picture, laid over white, doing its averaging
 * in premultiplied linear light. A fit of the picture's own size is converted pixel by pixel;
 * otherwise each row of blocks is averaged, filtered across into a float buffer, and that buffer
 * is then filtered down. Both filter passes take their weights from makeTaps, and values return to
 * 8 bits only in storeOverWhite, once both passes are done.
 */
#include "tests/support/ReferenceFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "import/Readers.h"

namespace mv::test {
namespace {

// Values 0 to 10 take the straight segment (10 / 255 is 0.0392), 11 and up the power curve.
float srgbToLinear(int value) {
    double v = value / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// Built once, on the first call; with 256 entries, any 8-bit value is a valid index.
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

double lanczos3(double x) {
    x = std::fabs(x);
    // At 0 the formula below would divide zero by zero; its limit there is 1.
    if (x < 1e-9) return 1;
    if (x >= 3) return 0;
    double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// The source taps and weights of each output position along one axis.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // count[i] weights for output i, back to back
    // Where output i's weights start in `weights`.
    std::vector<int> offset;
    std::vector<int> lobeFirst;  // the sources within one output pixel of the centre
    std::vector<int> lobeLast;
};

// Both sizes must be at least 1. For 8 sources to 4 outputs, scale is 0.5 and support 6; output 0
// has its centre at 1, so its taps run from 0 (cut at the edge) to 7 and its lobe covers sources 0
// to 2.
Taps makeTaps(int source, int target) {
    Taps t;
    double scale = static_cast<double>(target) / source;  // at most 1: never enlarged
    double support = 3 / scale;
    for (int i = 0; i < target; ++i) {
        double centre = (i + 0.5) / scale;
        // Rounding outwards may take in a source beyond the filter's reach; lanczos3 gives it
        // weight 0.
        int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        int hi = std::min(source - 1, static_cast<int>(std::ceil(centre + support)));
        t.first.push_back(lo);
        t.offset.push_back(static_cast<int>(t.weights.size()));
        double sum = 0;
        std::vector<double> w;
        for (int s = lo; s <= hi; ++s) {
            double v = lanczos3((s + 0.5 - centre) * scale);
            w.push_back(v);
            sum += v;
        }
        // Weights that add up to 1 keep a flat area at its own value, also at the edges, where
        // part of the filter is cut off.
        for (double v : w) t.weights.push_back(static_cast<float>(sum != 0 ? v / sum : 0));
        t.count.push_back(hi - lo + 1);
        // These start at opposite ends, so when several sources are tapped and none matches, first
        // stays above last and the fallback below applies.
        int lobeFirst = hi, lobeLast = lo;
        for (int s = lo; s <= hi; ++s) {
            if (std::fabs(s + 0.5 - centre) <= 1 / scale) {
                lobeFirst = std::min(lobeFirst, s);
                lobeLast = std::max(lobeLast, s);
            }
        }
        if (lobeFirst > lobeLast)
            lobeFirst = lobeLast = std::clamp(static_cast<int>(centre), lo, hi);
        t.lobeFirst.push_back(lobeFirst);
        t.lobeLast.push_back(lobeLast);
    }
    return t;
}

// A pixel laid over white, in linear light; exact for opaque pixels.
void storeOverWhite(const float premultiplied[4], std::uint8_t* cell) {
    float alpha = std::clamp(premultiplied[3], 0.0f, 1.0f);
    unsigned rgb[3];
    // White is 1 in linear light, so the uncovered share adds 1 - alpha to each channel: black at
    // alpha 0.5 becomes 0.5, coded as 188.
    for (int k = 0; k < 3; ++k) rgb[k] = linearToSrgbByFormula(premultiplied[k] + (1 - alpha));
    *cell = grayOfColour(rgb[0], rgb[1], rgb[2]);
}

void copyUnscaled(const RgbaImage& image, Picture& picture) {
    const std::array<float, 256>& lin = linearTable();
    for (int r = 0; r < image.height; ++r) {
        for (int c = 0; c < image.width; ++c) {
            const std::uint8_t* p =
                &image.pixels[(static_cast<std::size_t>(r) * image.width + c) * 4];
            // Rows lie kPictureColumns apart, not image.width, so the picture must fit within that
            // grid.
            std::uint8_t* cell = picture.buffer->data() + r * kPictureColumns + c;
            // White adds nothing to an opaque pixel, so its bytes go to the gray directly, without
            // a trip through floats.
            if (p[3] == 255) {
                *cell = grayOfColour(p[0], p[1], p[2]);
                continue;
            }
            float a = p[3] / 255.0f;
            float px[4] = {lin[p[0]] * a, lin[p[1]] * a, lin[p[2]] * a, a};
            storeOverWhite(px, cell);
        }
    }
}

// Premultiplied linear light, each cell the mean of a factor x factor block
// (blocks cut by the picture's edge average what they hold), one row of blocks
// at a time so no float copy of the whole picture is made.
void boxShrinkRow(const RgbaImage& image, int factor, int boxRow, std::vector<float>& line) {
    const std::array<float, 256>& lin = linearTable();
    // The caller reuses the line for every row of blocks, and the loop below only adds to it.
    std::fill(line.begin(), line.end(), 0.0f);
    const int top = boxRow * factor;
    const int bottom = std::min(image.height, top + factor);
    for (int r = top; r < bottom; ++r) {
        const std::uint8_t* src = &image.pixels[static_cast<std::size_t>(r) * image.width * 4];
        // The cell steps every `factor` pixels, counted rather than divided.
        float* cell = line.data();
        for (int c = 0, inCell = 0; c < image.width; ++c) {
            float a = src[c * 4 + 3] / 255.0f;
            for (int k = 0; k < 3; ++k) cell[k] += lin[src[c * 4 + k]] * a;
            cell[3] += a;
            // After a last full block `cell` points just past the line, but the loop ends before
            // it is used.
            if (++inCell == factor) {
                inCell = 0;
                cell += 4;
            }
        }
    }
    const std::size_t cells = line.size() / 4;
    for (std::size_t i = 0; i < cells; ++i) {
        const int left = static_cast<int>(i) * factor;
        // The pixels really in the block: at width 10 and factor 4, the third block has 2 columns,
        // so over 4 full rows its sum is divided by 8.
        const int count = (bottom - top) * (std::min(image.width, left + factor) - left);
        for (int k = 0; k < 4; ++k) line[i * 4 + k] /= static_cast<float>(count);
    }
}

}  // namespace

// The fitted size must be at least 1 x 1, no larger than the image, and within the picture's grid;
// picture.buffer must already exist. The result sits in the top left corner, and cells outside it
// stay 255.
void referenceFitIntoPicture(const RgbaImage& image, int fitWidth, int fitHeight,
                             Picture& picture) {
    picture.buffer->fill(255);
    if (fitWidth == image.width && fitHeight == image.height) {
        copyUnscaled(image, picture);
        return;
    }
    // A box average over whole blocks first (exact for the integer part of the
    // shrink, and cheap), leaving at least twice the fitted size for the Lanczos filter.
    int factor =
        std::max(1, std::min(image.width / (2 * fitWidth), image.height / (2 * fitHeight)));
    // Rounded up, so a cut block at the edge gets a cell too. 1000 x 600 into 100 x 60 gives
    // factor 5 and 200 x 120 blocks; a width of 1003 would give 201.
    int boxWidth = (image.width + factor - 1) / factor;
    int boxHeight = (image.height + factor - 1) / factor;
    Taps across = makeTaps(boxWidth, fitWidth);
    Taps down = makeTaps(boxHeight, fitHeight);
    // Already at the fitted width but still with every row of blocks, since the pass down needs
    // many rows at once.
    std::vector<float> rows(static_cast<std::size_t>(boxHeight) * fitWidth * 4);
    std::vector<float> boxed(static_cast<std::size_t>(boxWidth) * 4);
    for (int r = 0; r < boxHeight; ++r) {
        boxShrinkRow(image, factor, r, boxed);
        const float* line = boxed.data();
        float* out = &rows[static_cast<std::size_t>(r) * fitWidth * 4];
        for (int x = 0; x < fitWidth; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = &across.weights[across.offset[x]];
            for (int t = 0; t < across.count[x]; ++t) {
                const float* p = &line[(across.first[x] + t) * 4];
                for (int k = 0; k < 4; ++k) acc[k] += w[t] * p[k];
            }
            // The filter has negative weights, which overshoot beside sharp edges. Holding each
            // channel to the range of the sources nearest the centre removes those halos.
            for (int k = 0; k < 4; ++k) {
                float low = line[across.lobeFirst[x] * 4 + k], high = low;
                for (int s = across.lobeFirst[x]; s <= across.lobeLast[x]; ++s) {
                    low = std::min(low, line[s * 4 + k]);
                    high = std::max(high, line[s * 4 + k]);
                }
                out[x * 4 + k] = std::clamp(acc[k], low, high);
            }
        }
    }
    for (int y = 0; y < fitHeight; ++y) {
        const float* w = &down.weights[down.offset[y]];
        for (int x = 0; x < fitWidth; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int t = 0; t < down.count[y]; ++t) {
                const float* p =
                    &rows[(static_cast<std::size_t>(down.first[y] + t) * fitWidth + x) * 4];
                for (int k = 0; k < 4; ++k) acc[k] += w[t] * p[k];
            }
            for (int k = 0; k < 4; ++k) {
                // Premultiplied values lie between 0 and 1, so the first source of the lobe
                // replaces both starting values.
                float low = 2, high = -1;
                for (int s = down.lobeFirst[y]; s <= down.lobeLast[y]; ++s) {
                    const float v = rows[(static_cast<std::size_t>(s) * fitWidth + x) * 4 + k];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
                acc[k] = std::clamp(acc[k], low, high);
            }
            storeOverWhite(acc, picture.buffer->data() + y * kPictureColumns + x);
        }
    }
}

}  // namespace mv::test
