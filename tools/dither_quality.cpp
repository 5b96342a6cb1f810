// Measures how close each dither mode comes to the picture, beside ImageMagick's
// Floyd-Steinberg posterize: both views and the original are blurred (Gaussian,
// sigma 1.5 px) in linear light and compared by their root-mean-square difference.
// Run by hand: build/bench/morvane_dither_quality (needs ImageMagick's convert).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "picture/Picture.h"

namespace {

// Pixels are packed row by row with no padding, so pixel (x, y) is at y * width + x and the vector
// must hold width * height bytes; the file writer and the error measure rely on that.
struct Gray {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Takes only binary PGM with one byte per pixel. On false, out may already hold a size or some of
// the pixels, so the caller must drop it.
bool readPgm(const std::string& path, Gray& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> out.width >> out.height >> maxValue;
    // Exactly one whitespace byte parts the header from the pixels. Formatted input leaves it
    // unread, and without this call every pixel would shift by one.
    in.get();
    if (!in || magic != "P5" || maxValue != 255) return false;
    out.pixels.resize(static_cast<std::size_t>(out.width * out.height));
    in.read(reinterpret_cast<char*>(out.pixels.data()),
            static_cast<std::streamsize>(out.pixels.size()));
    // A file shorter than its header promises sets the stream's fail bit, so a truncated picture
    // returns false here.
    return static_cast<bool>(in);
}

void writePgm(const std::string& path, const Gray& g) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << g.width << " " << g.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(g.pixels.data()),
              static_cast<std::streamsize>(g.pixels.size()));
}

// Undoes the sRGB curve, giving 0 to 1: gray 128 becomes about 0.216, not 0.5. The argument is a
// double because viewOf passes grays that fall between whole values, such as 42.5.
double linear(double gray) {
    double v = gray / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

using Plane = std::vector<double>;

// A two-dimensional Gaussian splits into a pass along the rows and one down the columns, so each
// pixel costs 2 * 11 products instead of 11 * 11.
Plane blurred(const Plane& in, int width, int height) {
    constexpr double kSigma = 1.5;
    // At five pixels the weight is exp(-25 / 4.5), about 0.004 of the centre's, so little is lost
    // by cutting the kernel there.
    constexpr int kRadius = 5;
    std::vector<double> kernel(2 * kRadius + 1);
    double sum = 0;
    for (int i = -kRadius; i <= kRadius; ++i)
        sum += kernel[static_cast<std::size_t>(i + kRadius)] =
            std::exp(-i * i / (2 * kSigma * kSigma));
    // The weights must add up to 1, or the blur would brighten or darken even a flat area.
    for (double& k : kernel) k /= sum;
    // Past a border the edge pixel is repeated. The weights used still add up to 1, so edges do
    // not darken.
    auto clampTo = [](int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
    Plane across(in.size());
    Plane out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double s = 0;
            for (int i = -kRadius; i <= kRadius; ++i)
                s += kernel[static_cast<std::size_t>(i + kRadius)] *
                     in[static_cast<std::size_t>(y * width + clampTo(x + i, width))];
            across[static_cast<std::size_t>(y * width + x)] = s;
        }
    // Reads the result of the first pass, which must be complete because each pixel here needs up
    // to five rows above and below it.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double s = 0;
            for (int i = -kRadius; i <= kRadius; ++i)
                s += kernel[static_cast<std::size_t>(i + kRadius)] *
                     across[static_cast<std::size_t>(clampTo(y + i, height) * width + x)];
            out[static_cast<std::size_t>(y * width + x)] = s;
        }
    return out;
}

// Both planes must have the same size, width * height, and not be empty, since the mean divides by
// the pixel count. Blurring first lets dither dots average out, so what is compared is local
// brightness, not single pixels.
double rmsError(const Plane& original, const Plane& view, int width, int height) {
    Plane a = blurred(original, width, height);
    Plane b = blurred(view, width, height);
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

Plane linearOf(const Gray& g) {
    Plane p(g.pixels.size());
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = linear(g.pixels[i]);
    return p;
}

// The calculator's view of a mode: level k shown as gray 255 k / (n - 1).
Plane viewOf(const Gray& g, int levelCount, mv::DitherMode mode) {
    mv::Picture picture;
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    // The buffer has its own row length, kPictureColumns, so a smaller picture leaves cells to the
    // right and below; these stay 255.
    picture.buffer->fill(255);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            (*picture.buffer)[static_cast<std::size_t>(y * mv::kPictureColumns + x)] =
                g.pixels[static_cast<std::size_t>(y * g.width + x)];
    // The size is stored in one byte each way, so a picture may be at most 255 pixels wide or
    // high.
    picture.width = static_cast<std::uint8_t>(g.width);
    picture.height = static_cast<std::uint8_t>(g.height);
    picture.isEmpty = false;
    mv::Levels levels;
    mv::selectDefaultLevels(picture, levels, levelCount);
    auto image = std::make_unique<mv::LevelImage>();
    mv::buildLevelImage(*image, picture, levels, mode);
    Plane p(g.pixels.size());
    // Reads back with the buffer's row length but writes packed rows, to line up with linearOf.
    // With four levels, 0 to 3 become grays 0, 85, 170 and 255; levelCount must be at least 2 for
    // the division.
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            p[static_cast<std::size_t>(y * g.width + x)] =
                linear(255.0 * image->level[static_cast<std::size_t>(y * mv::kPictureColumns + x)] /
                       (levelCount - 1));
    return p;
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // mkdtemp needs the six trailing X's and overwrites them in place with a unique suffix, hence
    // the writable string.
    std::string folderTemplate = (fs::temp_directory_path() / "dither-quality-XXXXXX").string();
    if (!::mkdtemp(folderTemplate.data())) return 1;
    const std::string folder = folderTemplate;

    std::vector<Gray> pictures;
    Gray gradient{"gradient", 240, 128, {}};
    // Integer division still reaches both ends: x = 0 gives 0, x = 120 gives 128 and x = 239 gives
    // 255.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 240; ++x)
            gradient.pixels.push_back(static_cast<std::uint8_t>(x * 255 / 239));
    pictures.push_back(gradient);
    Gray noise{"noise", 240, 128, {}};
    // The fixed seed gives the same noise in each run, so figures from different runs can be
    // compared. Unsigned overflow wraps by definition, and bits 16 to 23 are used because the low
    // bits of such a generator repeat quickly.
    unsigned seed = 12345;
    for (int i = 0; i < 240 * 128; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.pixels.push_back(static_cast<std::uint8_t>(seed >> 16));
    }
    pictures.push_back(noise);
    for (const char* builtIn : {"rose", "wizard"}) {
        const std::string path = folder + "/" + builtIn + ".pgm";
        Gray g{builtIn, 0, 0, {}};
        // The resize keeps the proportions within 240x128, so the real size comes from readPgm. A
        // depth of 8 gives the maximum value of 255 that readPgm insists on.
        if (!run(std::string("convert ") + builtIn +
                 ": -resize 240x128 -colorspace Gray -depth 8 " + path) ||
            !readPgm(path, g)) {
            std::fprintf(stderr, "convert could not make %s: (is ImageMagick installed?)\n",
                         builtIn);
            return 1;
        }
        g.name = builtIn;
        pictures.push_back(g);
    }

    std::printf("RMS of blurred view minus blurred original, linear light, x 1000\n");
    std::printf("%-9s %6s %8s %8s %8s %8s %8s %8s\n", "picture", "levels", "none", "floyd-s",
                "atkinson", "bayer", "IM post", "IM remap");
    for (const Gray& g : pictures) {
        const std::string in = folder + "/" + g.name + "-in.pgm";
        writePgm(in, g);
        const Plane original = linearOf(g);
        for (int n : {2, 4, 7}) {
            std::printf("%-9s %6d", g.name.c_str(), n);
            // Modes are printed in the order of their numbers, so the names in the header line
            // must follow the same order. Errors lie between 0 and 1 and are scaled: 0.0123 prints
            // as 12.30.
            for (int m = 0; m < mv::kDitherModeCount; ++m)
                std::printf(" %8.2f",
                            1000 * rmsError(original, viewOf(g, n, static_cast<mv::DitherMode>(m)),
                                            g.width, g.height));
            // -posterize as asked of the peer; this release posterizes without dithering, so
            // -remap onto the same grays stands beside it as a peer that does dither.
            Gray palette{"palette", n, 1, {}};
            // Rounds down to whole grays: seven levels give 0, 42, 85, 127, 170, 212 and 255,
            // where viewOf keeps 42.5 and its like.
            for (int k = 0; k < n; ++k)
                palette.pixels.push_back(static_cast<std::uint8_t>(255 * k / (n - 1)));
            const std::string grays = folder + "/grays.pgm";
            writePgm(grays, palette);
            for (const std::string& how : {"-posterize " + std::to_string(n), "-remap " + grays}) {
                const std::string out = folder + "/" + g.name + "-im.pgm";
                Gray peer;
                if (!run("convert " + in + " -dither FloydSteinberg " + how + " " + out) ||
                    !readPgm(out, peer)) {
                    // Nine characters, as wide as a number column, so the rest of the row stays
                    // aligned and the run goes on.
                    std::printf("   failed");
                    continue;
                }
                std::printf(" %8.2f", 1000 * rmsError(original, linearOf(peer), g.width, g.height));
            }
            std::printf("\n");
        }
    }
    fs::remove_all(folder);
    return 0;
}
