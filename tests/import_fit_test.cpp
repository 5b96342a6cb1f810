// The fast linear-light fit gives the same bytes as the plain one on pictures of
// every shape the fit meets: with and without alpha, with the box pre-shrink and
// without, at the edges of each shrink factor and one pixel wide or tall.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "import/Decoded.h"
#include "tests/support/ReferenceFit.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

enum class Alpha { opaque, random, cutOut, sweep };

struct FitCase {
    const char* name;
    int width;
    int height;
    Alpha alpha;
    int fitWidth = 0;  // 0: the size fitSize gives
    int fitHeight = 0;
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.name;
}

// Random channels, with runs of black and white so the lookups meet both ends.
RgbaImage randomPicture(int width, int height, Alpha alpha, std::uint32_t seed) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        if (alpha == Alpha::sweep) {
            // Every gray over many alphas: the sRGB lookup meets each gray's start.
            const std::size_t n = i / 4 + seed;
            for (int k = 0; k < 3; ++k) image.pixels[i + k] = static_cast<std::uint8_t>(n + k);
            image.pixels[i + 3] = static_cast<std::uint8_t>(n / 256 * 2 + seed);
            continue;
        }
        const unsigned kind = next() % 8;
        for (int k = 0; k < 3; ++k)
            image.pixels[i + k] = static_cast<std::uint8_t>(kind == 0   ? 0
                                                            : kind == 1 ? 255
                                                                        : next());
        switch (alpha) {
            case Alpha::opaque:
                image.pixels[i + 3] = 255;
                break;
            case Alpha::random:
                image.pixels[i + 3] = static_cast<std::uint8_t>(next());
                break;
            case Alpha::cutOut:
                image.pixels[i + 3] = next() % 3 == 0 ? 0 : 255;
                break;
            case Alpha::sweep:
                break;
        }
    }
    return image;
}

const FitCase kFitCases[] = {
    {"opaque 640x480 as a JPEG gives it", 640, 480, Alpha::opaque},
    {"alpha 640x480", 640, 480, Alpha::random},
    {"cut out 640x480", 640, 480, Alpha::cutOut},
    {"opaque 500x375 shrunk on load from 4000x3000", 500, 375, Alpha::opaque, 171, 128},
    {"alpha 2000x1500 through the box", 2000, 1500, Alpha::random},
    {"opaque 2000x1500 through the box", 2000, 1500, Alpha::opaque},
    {"odd edges 1001x777 through the box", 1001, 777, Alpha::random},
    {"odd edges 997x1313 through the box", 997, 1313, Alpha::opaque},
    {"exactly 2x 480x256", 480, 256, Alpha::random},
    {"just under 2x 479x255", 479, 255, Alpha::random},
    {"exactly 4x 960x512", 960, 512, Alpha::opaque},
    {"just under 4x 959x511", 959, 511, Alpha::random},
    {"one pixel wide", 1, 700, Alpha::random},
    {"one pixel tall", 900, 1, Alpha::opaque},
    {"one pixel tall with alpha", 900, 1, Alpha::random},
    {"unscaled 200x100 with alpha", 200, 100, Alpha::random},
    {"unscaled full size opaque", 240, 128, Alpha::opaque},
    {"unscaled every gray over many alphas", 240, 128, Alpha::sweep},
    {"every gray over many alphas shrunk", 480, 256, Alpha::sweep},
    {"one pixel", 1, 1, Alpha::random},
    {"just over the picture 241x128", 241, 128, Alpha::random},
};

class FastFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(FastFit, GivesThePlainFitsBytes) {
    const FitCase& c = GetParam();
    int fitWidth = c.fitWidth;
    int fitHeight = c.fitHeight;
    if (fitWidth == 0) fitSize(c.width, c.height, kTi92Screen, fitWidth, fitHeight);
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RgbaImage image = randomPicture(c.width, c.height, c.alpha, seed);
        Picture fast;
        fast.buffer = std::make_unique<PictureBuffer>();
        fast.buffer->fill(7);  // what lies outside the fitted part must become white
        Picture plain;
        plain.buffer = std::make_unique<PictureBuffer>();
        plain.buffer->fill(7);
        fitIntoPicture(image, fitWidth, fitHeight, fast);
        referenceFitIntoPicture(image, fitWidth, fitHeight, plain);
        EXPECT_TRUE(bytesEqual({fast.buffer->begin(), fast.buffer->end()},
                               {plain.buffer->begin(), plain.buffer->end()}));
    }
}

// As a decoder feeds it: one row at a time from a buffer it overwrites at once,
// so a fit that kept a pointer to a row rather than its sums reads the wrong pixels.
TEST_P(FastFit, TakenRowByRowGivesThePlainFitsBytes) {
    const FitCase& c = GetParam();
    int fitWidth = c.fitWidth;
    int fitHeight = c.fitHeight;
    if (fitWidth == 0) fitSize(c.width, c.height, kTi92Screen, fitWidth, fitHeight);
    const RgbaImage image = randomPicture(c.width, c.height, c.alpha, 4);
    Picture streamed;
    streamed.buffer = std::make_unique<PictureBuffer>();
    streamed.buffer->fill(7);
    Picture plain;
    plain.buffer = std::make_unique<PictureBuffer>();
    plain.buffer->fill(7);
    PictureFit fit(streamed, kTi92Screen);
    EXPECT_FALSE(fit.begun());
    if (c.fitWidth == 0)
        fit.begin(c.width, c.height, c.width, c.height);
    else
        fit.start(c.width, c.height, fitWidth, fitHeight);
    EXPECT_TRUE(fit.begun());
    const std::size_t stride = static_cast<std::size_t>(c.width) * 4;
    std::vector<std::uint8_t> row(stride);
    for (int r = 0; r < c.height; ++r) {
        const auto at = image.pixels.begin() + static_cast<std::ptrdiff_t>(r * stride);
        std::copy(at, at + static_cast<std::ptrdiff_t>(stride), row.begin());
        fit.row(row.data());
        std::fill(row.begin(), row.end(), static_cast<std::uint8_t>(r * 37 + 11));
    }
    referenceFitIntoPicture(image, fitWidth, fitHeight, plain);
    EXPECT_TRUE(bytesEqual({streamed.buffer->begin(), streamed.buffer->end()},
                           {plain.buffer->begin(), plain.buffer->end()}));
}

// Two fits of different sizes taking rows in turn on one thread, as a decoder
// nested in another would: each keeps its own taps.
TEST(FastFitInTurn, TwoFitsOnOneThreadKeepTheirOwnTaps) {
    const RgbaImage big = randomPicture(640, 480, Alpha::opaque, 5);
    const RgbaImage small = randomPicture(500, 300, Alpha::random, 6);
    Picture a;
    a.buffer = std::make_unique<PictureBuffer>();
    Picture b;
    b.buffer = std::make_unique<PictureBuffer>();
    PictureFit fitA(a, kTi92Screen);
    PictureFit fitB(b, kTi92Screen);
    fitA.begin(big.width, big.height, big.width, big.height);
    fitB.begin(small.width, small.height, small.width, small.height);
    for (int r = 0; r < 480; ++r) {
        fitA.row(big.pixels.data() + static_cast<std::size_t>(r) * 640 * 4);
        if (r < 300) fitB.row(small.pixels.data() + static_cast<std::size_t>(r) * 500 * 4);
    }
    for (auto [image, got] : {std::pair{&big, &a}, std::pair{&small, &b}}) {
        SCOPED_TRACE(image->width);
        int fitWidth = 0;
        int fitHeight = 0;
        fitSize(image->width, image->height, kTi92Screen, fitWidth, fitHeight);
        Picture plain;
        plain.buffer = std::make_unique<PictureBuffer>();
        referenceFitIntoPicture(*image, fitWidth, fitHeight, plain);
        EXPECT_TRUE(bytesEqual({got->buffer->begin(), got->buffer->end()},
                               {plain.buffer->begin(), plain.buffer->end()}));
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, FastFit, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return caseName(info.param.name); });

// Hard edges as a photo's outlines have them: white, a gray band, a dark line
// two pixels wide, the band again, across and down.
RgbaImage outlinedBands(int width, int height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    auto grayAt = [](int at, int size) {
        const int period = std::max(24, size / 7);
        const int p = at % period;
        return p < period / 3 ? 255 : p < period / 3 + 2 ? 20 : 150;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto v = static_cast<std::uint8_t>(std::min(grayAt(x, width), grayAt(y, height)));
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    return image;
}

// The largest step of a fitted gray past the source's range under it and its
// neighbours (the source behind a 3x3 block of fitted pixels).
int largestOvershoot(const RgbaImage& image, int fitWidth, int fitHeight, const Picture& fit) {
    const double sx = static_cast<double>(image.width) / fitWidth;
    const double sy = static_cast<double>(image.height) / fitHeight;
    int most = 0;
    for (int y = 0; y < fitHeight; ++y) {
        const int top = std::max(0, static_cast<int>((y - 1) * sy));
        const int bottom = std::min(image.height, static_cast<int>(std::ceil((y + 2) * sy)));
        for (int x = 0; x < fitWidth; ++x) {
            const int left = std::max(0, static_cast<int>((x - 1) * sx));
            const int right = std::min(image.width, static_cast<int>(std::ceil((x + 2) * sx)));
            int low = 255, high = 0;
            for (int r = top; r < bottom; ++r)
                for (int c = left; c < right; ++c) {
                    const int v = image.pixels[(static_cast<std::size_t>(r) * image.width + c) * 4];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            const int got = (*fit.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)];
            most = std::max({most, got - high, low - got});
        }
    }
    return most;
}

// A fitted photo showed white pixels on its gray band beside a dark outline: the
// filter's negative lobes overshoot at hard edges, and 2 to 7 levels make a few
// grays of overshoot a whole level. The fit stays within the source's local range.
TEST(FitOvershoot, HardEdgesStayWithinTheSourcesLocalRange) {
    for (auto [width, height] : std::vector<std::pair<int, int>>{
             {241, 129}, {300, 160}, {480, 256}, {720, 384}, {1000, 533}, {4000, 2133}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const RgbaImage image = outlinedBands(width, height);
        int fitWidth = 0, fitHeight = 0;
        fitSize(width, height, kTi92Screen, fitWidth, fitHeight);
        Picture fit;
        fit.buffer = std::make_unique<PictureBuffer>();
        fitIntoPicture(image, fitWidth, fitHeight, fit);
        const int overshoot = largestOvershoot(image, fitWidth, fitHeight, fit);
        RecordProperty("overshoot_" + std::to_string(width), overshoot);
        std::printf("overshoot %dx%d -> %dx%d: %d grays\n", width, height, fitWidth, fitHeight,
                    overshoot);
        EXPECT_LE(overshoot, 1) << "one gray of rounding at most";
    }
}

}  // namespace
}  // namespace mv::test
