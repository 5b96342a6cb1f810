// Where pixels become levels: the gray map, or a dithering aimed at the tone
// each gray stands for, carried in linear light.
#include <algorithm>
#include <cmath>

#include "picture/Picture.h"

namespace mv {
namespace {

constexpr int kMaxLevels = 7;
constexpr int kBorder = 2;  // the error kernels reach two pixels past either edge

constexpr std::array<const char*, kDitherModeCount> kModeNames{"none", "floyd-steinberg",
                                                               "atkinson", "bayer"};

double srgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// For each input gray: the light it aims at, the level just below that light and
// how far it is towards the next (0-1). Levels stand for the light of their grays.
struct Tones {
    std::array<float, 256> target{};
    std::array<std::uint8_t, 256> below{};
    std::array<float, 256> fraction{};
    std::array<float, kMaxLevels> light{};
    std::array<float, kMaxLevels> midpoint{};  // between level k and k + 1
    int count = 2;

    int nearest(float v) const {
        int k = 0;
        while (k < count - 1 && v > midpoint[static_cast<std::size_t>(k)]) ++k;
        return k;
    }
};

// The thresholds warp the grays: gray t(k) + 1/2 of threshold k goes where the
// default threshold's does, in straight lines between, with 0 and 255 fixed. With
// the default thresholds every gray aims at its own light.
// A tone past the darkest or lightest level's light aims at that level: the screen cannot
// show it, and its error, spread on, would darken or lighten all that follows.
void buildTones(Tones& tones, const LevelTable& table, const LevelGrays& grays, int levelCount) {
    const LevelTable& defaults = defaultLevelTable(levelCount);
    std::array<double, kMaxLevels + 1> from{};
    std::array<double, kMaxLevels + 1> to{};
    int points = 1;  // from[0] = to[0] = 0
    for (int k = 0; k + 1 < levelCount && k + 1 < table.count; ++k) {
        const double f = table.thresholds[static_cast<std::size_t>(k)] + 0.5;
        const double t = defaults.thresholds[static_cast<std::size_t>(k)] + 0.5;
        const auto last = static_cast<std::size_t>(points - 1);
        if (f <= from[last] || f >= 255 || t <= to[last]) continue;  // a table out of order
        from[static_cast<std::size_t>(points)] = f;
        to[static_cast<std::size_t>(points)] = t;
        ++points;
    }
    from[static_cast<std::size_t>(points)] = 255;
    to[static_cast<std::size_t>(points)] = 255;

    tones.count = levelCount;
    for (int k = 0; k < levelCount; ++k)
        tones.light[static_cast<std::size_t>(k)] = levelLight(grays, levelCount, k);
    const float darkest = tones.light[0];
    const float lightest = tones.light[static_cast<std::size_t>(levelCount - 1)];
    for (int k = 0; k + 1 < levelCount; ++k) {
        const auto i = static_cast<std::size_t>(k);
        tones.midpoint[i] = (tones.light[i] + tones.light[i + 1]) / 2;
    }
    std::size_t segment = 1;
    for (int g = 0; g < 256; ++g) {
        while (g > from[segment]) ++segment;
        const double f0 = from[segment - 1];
        const double f1 = from[segment];
        const double warped =
            to[segment - 1] + (g - f0) * (to[segment] - to[segment - 1]) / (f1 - f0);
        const float light =
            std::clamp(static_cast<float>(srgbToLinear(warped / 255)), darkest, lightest);
        const auto i = static_cast<std::size_t>(g);
        tones.target[i] = light;
        int k = 0;
        while (k < levelCount - 2 && light >= tones.light[static_cast<std::size_t>(k + 1)]) ++k;
        const float low = tones.light[static_cast<std::size_t>(k)];
        const float high = tones.light[static_cast<std::size_t>(k + 1)];
        tones.below[i] = static_cast<std::uint8_t>(k);
        tones.fraction[i] = std::fmin(1.0f, std::fmax(0.0f, (light - low) / (high - low)));
    }
}

struct Tap {
    int dx;
    int dy;
    float weight;
};
struct Kernel {
    int taps;
    float spread;  // the share of the error it passes on
    std::array<Tap, 6> tap;
};

constexpr Kernel kFloydSteinberg{
    4, 1.0f, {{{1, 0, 7 / 16.0f}, {-1, 1, 3 / 16.0f}, {0, 1, 5 / 16.0f}, {1, 1, 1 / 16.0f}}}};
// Spreads three quarters of the error, which keeps highlights and shadows clean.
constexpr Kernel kAtkinson{6,
                           0.75f,
                           {{{1, 0, 1 / 8.0f},
                             {2, 0, 1 / 8.0f},
                             {-1, 1, 1 / 8.0f},
                             {0, 1, 1 / 8.0f},
                             {1, 1, 1 / 8.0f},
                             {0, 2, 1 / 8.0f}}}};

// The weight of the taps that land inside the picture. At the edges the error goes
// to those alone, so a flat gray keeps its light instead of losing it at the border.
float spreadInside(const Kernel& kernel, int x, int y, int width, int height, int step) {
    float sum = 0;
    for (int t = 0; t < kernel.taps; ++t) {
        const Tap& tap = kernel.tap[static_cast<std::size_t>(t)];
        const int tx = x + step * tap.dx;
        if (tx >= 0 && tx < width && y + tap.dy < height) sum += tap.weight;
    }
    return sum > 0 ? sum : kernel.spread;  // the last pixel: nowhere to go
}

// Serpentine: even rows left to right, odd rows back, the kernel mirrored.
void diffuse(LevelImage& image, const PictureBuffer& pixels, int width, int height,
             const Tones& tones, const Kernel& kernel) {
    using ErrorRow = std::array<float, kPictureColumns + 2 * kBorder>;
    std::array<ErrorRow, 3> error{};
    for (int y = 0; y < height; ++y) {
        float* rows[3];
        for (int dy = 0; dy < 3; ++dy)
            rows[dy] = error[static_cast<std::size_t>((y + dy) % 3)].data() + kBorder;
        ErrorRow& here = error[static_cast<std::size_t>(y % 3)];
        const bool backwards = (y & 1) != 0;
        const int step = backwards ? -1 : 1;
        const std::size_t rowStart = static_cast<std::size_t>(y) * kPictureColumns;
        for (int i = 0; i < width; ++i) {
            const int x = backwards ? width - 1 - i : i;
            const std::size_t at = rowStart + static_cast<std::size_t>(x);
            const float v = tones.target[pixels[at]] + here[static_cast<std::size_t>(x + kBorder)];
            const int level = tones.nearest(v);
            image.level[at] = static_cast<std::uint8_t>(level);
            float e = v - tones.light[static_cast<std::size_t>(level)];
            const bool nearEdge = x < kBorder || x >= width - kBorder || y >= height - kBorder;
            if (nearEdge) e *= kernel.spread / spreadInside(kernel, x, y, width, height, step);
            for (int t = 0; t < kernel.taps; ++t) {
                const Tap& tap = kernel.tap[static_cast<std::size_t>(t)];
                rows[tap.dy][x + step * tap.dx] += e * tap.weight;
            }
        }
        here.fill(0);
    }
}

// The 8 x 8 Bayer index matrix, 0-63, built by the usual doubling.
constexpr std::array<std::uint8_t, 64> kBayer = [] {
    std::array<std::uint8_t, 64> m{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int v = 0;
            for (int bit = 0; bit < 3; ++bit) {
                const int xb = (x >> bit) & 1;  // the finest scale weighs most
                const int yb = (y >> bit) & 1;
                v = v * 4 + ((xb ^ yb) << 1) + yb;
            }
            m[static_cast<std::size_t>(y * 8 + x)] = static_cast<std::uint8_t>(v);
        }
    }
    return m;
}();

void ordered(LevelImage& image, const PictureBuffer& pixels, int width, int height,
             const Tones& tones) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* pattern = &kBayer[static_cast<std::size_t>((y & 7) * 8)];
        const std::size_t rowStart = static_cast<std::size_t>(y) * kPictureColumns;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = rowStart + static_cast<std::size_t>(x);
            const std::uint8_t g = pixels[at];
            const float limit = (pattern[x & 7] + 0.5f) / 64;
            image.level[at] =
                static_cast<std::uint8_t>(tones.below[g] + (tones.fraction[g] > limit));
        }
    }
}

}  // namespace

const char* ditherModeName(DitherMode mode) {
    const auto i = static_cast<std::size_t>(mode);
    return i < kModeNames.size() ? kModeNames[i] : kModeNames[0];
}

std::optional<DitherMode> ditherModeFromName(std::string_view name) {
    for (std::size_t i = 0; i < kModeNames.size(); ++i)
        if (name == kModeNames[i]) return static_cast<DitherMode>(i);
    return std::nullopt;
}

DitherMode nextDitherMode(DitherMode mode) {
    return static_cast<DitherMode>((static_cast<int>(mode) + 1) % kDitherModeCount);
}

void buildLevelImage(LevelImage& image, const Picture& picture, const Levels& levels,
                     DitherMode mode) {
    image.width = picture.width;
    image.height = picture.height;
    image.levelCount = picture.levelCount;
    image.grays = levels.grays;
    const PictureBuffer& pixels = *picture.buffer;
    for (std::size_t i = 0; i < pixels.size(); ++i) image.level[i] = levels.grayLevelMap[pixels[i]];
    if (mode == DitherMode::none || picture.isEmpty) return;
    const int width = std::min<int>(picture.width, kPictureColumns);
    const int height = std::min<int>(picture.height, kPictureRows);
    Tones tones;
    buildTones(tones, levels.activeLevels, levels.grays, picture.levelCount);
    switch (mode) {
        case DitherMode::floydSteinberg:
            diffuse(image, pixels, width, height, tones, kFloydSteinberg);
            break;
        case DitherMode::atkinson:
            diffuse(image, pixels, width, height, tones, kAtkinson);
            break;
        case DitherMode::bayer:
            ordered(image, pixels, width, height, tones);
            break;
        case DitherMode::none:
            break;
    }
}

}  // namespace mv
