// The calculator view as a PNG file and in the terminal.
#include <cstring>

#include "convert/Convert.h"
#include "export/PictureFiles.h"
#include "platform/real/RealPc.h"
#include "preview/Preview.h"

namespace mv::convert {
namespace {

// The T view shows level k through the gray palette's entry of the level's gray (gray 1,
// the texts' red there, as 0: its DAC value).
std::size_t viewEntry(const LevelGrays& grays, int levelCount, int level) {
    const std::uint8_t gray = levelViewGray(grays, levelCount, level);
    return gray == 1 ? 0 : gray;
}

}  // namespace

std::uint8_t calculatorGray(int levelCount, int level, const LevelGrays& grays) {
    Palette gray{};
    buildGrayPalette(gray);
    return dacTo8(gray[viewEntry(grays, levelCount, level) * 3]);
}

ResultText calculatorPng(const LevelImage& image, int scale, std::vector<std::uint8_t>& out) {
    out.clear();
    const int width = image.width * scale;
    const int height = image.height * scale;
    std::uint8_t grays[8] = {};
    for (int level = 0; level < image.levelCount && level < 8; ++level)
        grays[level] = calculatorGray(image.levelCount, level, image.grays);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height));
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* levels =
            image.level.data() + static_cast<std::size_t>(y) * kPictureColumns;
        std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y * scale) * width;
        for (int x = 0; x < image.width; ++x)
            std::memset(row + static_cast<std::size_t>(x * scale), grays[levels[x]],
                        static_cast<std::size_t>(scale));
        for (int copy = 1; copy < scale; ++copy)
            std::memcpy(row + static_cast<std::size_t>(copy) * width, row,
                        static_cast<std::size_t>(width));
    }
    return grayPng(pixels.data(), width, height, out);
}

ResultText showBytes(const LevelImage& image, GraphicsChoice graphics, int scale,
                     char** environment, const std::string& answer, std::string& out) {
    // The calculator's whole screen in the T view's palette: what the planes hold
    // around a smaller picture shows too, as it does on the calculator.
    Palette gray{};
    buildGrayPalette(gray);
    Palette dac = gray;
    Frame frame{};
    for (int level = 0; level < image.levelCount; ++level) {
        const std::size_t index = 2 + static_cast<std::size_t>(level);
        std::memcpy(&dac[index * 3], &gray[viewEntry(image.grays, image.levelCount, level) * 3], 3);
    }
    for (int y = 0; y < kPictureRows; ++y)
        for (int x = 0; x < kPictureColumns; ++x)
            frame[static_cast<std::size_t>(y * kFrameWidth + x)] = static_cast<std::uint8_t>(
                2 + image.level[static_cast<std::size_t>(y * kPictureColumns + x)]);

    using real::InlineGraphics;
    const InlineGraphics kind = graphics == GraphicsChoice::sixel    ? InlineGraphics::sixel
                                : graphics == GraphicsChoice::kitty  ? InlineGraphics::kitty
                                : graphics == GraphicsChoice::blocks ? InlineGraphics::blocks
                                                                     : InlineGraphics::chosen;
    return real::inlineGraphics(frame, dac, kPictureColumns, kPictureRows, kind, scale, environment,
                                answer, out);
}

}  // namespace mv::convert
