// The fast linear-light fit gives the same bytes as the plain one on pictures of
// every shape the fit meets: with and without alpha, with the box pre-shrink and
// without, at the edges of each shrink factor and one pixel wide or tall.
#include <algorithm>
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

}  // namespace
}  // namespace mv::test
