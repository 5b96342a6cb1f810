// Picture files the tests make themselves, through the same imaging libraries the
// decoders use, so that no fixture depends on a program found on the PATH.
#pragma once

#include <cstdint>
#include <vector>

namespace mv::test {

// Straight (not premultiplied) 8-bit RGBA, top row first.
struct TestImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    TestImage() = default;
    TestImage(int w, int h);
    std::uint8_t* at(int x, int y) {
        return &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)) *
                     4];
    }
    const std::uint8_t* at(int x, int y) const { return const_cast<TestImage*>(this)->at(x, y); }
    void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
};

struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
};

inline constexpr Rgb8 kBlack{0, 0, 0};
inline constexpr Rgb8 kWhite{255, 255, 255};

// One colour all over; alpha 0 makes it transparent.
TestImage solid(int width, int height, Rgb8 colour, std::uint8_t alpha = 255);
// From `top` on the first row to `bottom` on the last, linearly in the 8-bit values.
TestImage verticalGradient(int width, int height, Rgb8 top = kWhite, Rgb8 bottom = kBlack);
// A colourful picture of smooth waves and fine noise (a photograph's stand-in): it
// compresses as a photograph does, so cut files stop mid-picture.
TestImage plasma(int width, int height, unsigned seed = 1);
// Rows alternately white and black, white first.
TestImage horizontalLines(int width, int height);
// The pictures side by side, left to right, all of the first one's height.
TestImage sideBySide(const std::vector<TestImage>& parts);
// Turned a quarter to the left (counter-clockwise).
TestImage turnedLeft(const TestImage& image);
// The same pixels as gray: (r + g + b) / 3 in every channel.
TestImage grayOf(const TestImage& image);

struct PngOptions {
    bool gray = false;        // gray (and alpha) rather than RGB (and alpha)
    bool alpha = false;       // an alpha channel
    bool palette = false;     // a colour table (at most 256 colours; alpha through tRNS)
    bool interlaced = false;  // Adam7
    int bitDepth = 8;         // 8 or 16 (16: each value times 257)
    // The chunk that says how to read the values: sRGB, a gAMA of `fileGamma`, or none.
    enum class Colours { srgb, gamma, untagged } colours = Colours::srgb;
    double fileGamma = 1 / 2.2;
};
std::vector<std::uint8_t> writePng(const TestImage& image, const PngOptions& options = {});

struct JpegOptions {
    int quality = 90;
    // Luma sampling factors: 2x2 is 4:2:0, 2x1 4:2:2, 1x1 4:4:4.
    int horizontalSampling = 2;
    int verticalSampling = 2;
    bool gray = false;
    bool cmyk = false;  // Adobe's inverted CMYK, as photo programs write it
    bool progressive = false;
    std::vector<std::uint8_t> iccProfile;  // written as APP2 markers when not empty
};
std::vector<std::uint8_t> writeJpeg(const TestImage& image, const JpegOptions& options = {});
// An Exif block of one entry, the orientation, as PNG, WebP and HEIF store it (no "Exif\0\0").
std::vector<std::uint8_t> exifOrientationBlock(int orientation);
// The JPEG with an Exif APP1 block holding the orientation tag, put straight after
// the start marker.
std::vector<std::uint8_t> withExifOrientation(std::vector<std::uint8_t> jpeg,
                                              std::uint8_t orientation);

// Each frame in a colour table of its own exact colours (at most 255, a
// transparent entry added for alpha below 128); delay in hundredths of a second.
struct GifOptions {
    int delay = 10;
    bool interlaced = false;
};
std::vector<std::uint8_t> writeGif(const std::vector<TestImage>& frames,
                                   const GifOptions& options = {});

struct WebpOptions {
    bool lossless = true;
    float quality = 75;
};
std::vector<std::uint8_t> writeWebp(const TestImage& image, const WebpOptions& options = {});

struct TiffOptions {
    int compression = 5;  // libtiff's COMPRESSION_* (5: LZW, 1: none, 8: deflate)
    bool alpha = false;   // an unassociated alpha channel
    bool gray = false;
    int rowsPerStrip = 8;
};
std::vector<std::uint8_t> writeTiff(const TestImage& image, const TiffOptions& options = {});

// Binary PPM (P6), or PGM (P5) of the gray.
std::vector<std::uint8_t> writePnm(const TestImage& image, bool gray = false);

// An RGB profile with primaries near sRGB's and the given gamma: pixels change through it.
std::vector<std::uint8_t> gammaProfile(double gamma);
// A CMYK profile that reads the inks as the plain formula does but with red and blue
// swapped, so that a picture through it shows the profile was used, and its inks read
// the right way up.
std::vector<std::uint8_t> swappingCmykProfile();

}  // namespace mv::test
