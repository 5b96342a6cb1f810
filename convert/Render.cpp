// The calculator view as a PNG file and in the terminal.
#include <cctype>
#include <cstring>
#include <utility>

#include "convert/Convert.h"
#include "export/PictureFiles.h"
#include "platform/real/graphics/GraphicsEncode.h"
#include "preview/Preview.h"

namespace mv::convert {
namespace {

// The T view shows level k through the gray palette's entry k x (255 div (count - 1)).
std::size_t viewEntry(int levelCount, int level) {
    return static_cast<std::size_t>(255 / (levelCount - 1) * level);
}

}  // namespace

std::uint8_t calculatorGray(int levelCount, int level) {
    Palette gray{};
    buildGrayPalette(gray);
    return dacTo8(gray[viewEntry(levelCount, level) * 3]);
}

ResultText calculatorPng(const LevelImage& image, int scale, std::vector<std::uint8_t>& out) {
    out.clear();
    const int width = image.width * scale;
    const int height = image.height * scale;
    std::uint8_t grays[8] = {};
    for (int level = 0; level < image.levelCount && level < 8; ++level)
        grays[level] = calculatorGray(image.levelCount, level);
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
                     char** environment, std::string& out) {
    using real::GraphicsKind;
    real::EnvironmentGraphics env = real::environmentGraphics(environment);
    GraphicsKind kind = graphics == GraphicsChoice::sixel   ? GraphicsKind::sixel
                        : graphics == GraphicsChoice::kitty ? GraphicsKind::kitty
                        : graphics == GraphicsChoice::blocks
                            ? GraphicsKind::blocks
                            : real::chooseGraphics(env.kitty, env.sixel, "");
    real::GraphicsLayout layout = real::planLayout(kind, real::TerminalSize{80, 25, 0, 0});
    if (kind != GraphicsKind::blocks) layout.scale = scale;
    layout.colours = env.colours;
    layout.halfBlocksOnly = env.halfBlocksOnly;

    // The preview's frame: the picture at the top left in the T view's palette.
    Palette gray{};
    buildGrayPalette(gray);
    Palette dac = gray;
    Frame frame{};
    for (int level = 0; level < image.levelCount; ++level) {
        const std::size_t index = 2 + static_cast<std::size_t>(level);
        std::memcpy(&dac[index * 3], &gray[viewEntry(image.levelCount, level) * 3], 3);
    }
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            frame[static_cast<std::size_t>(y * kFrameWidth + x)] = static_cast<std::uint8_t>(
                2 + image.level[static_cast<std::size_t>(y * kPictureColumns + x)]);

    real::StartedEncoder started = real::makeEncoder(layout);
    if (!started.encoder) return started.error;
    std::string bytes;
    if (ResultText error = started.encoder->encode(frame, dac, TextCells{}, bytes); !error.empty())
        return error;
    // The encoders place the picture at a cell of a full-screen page; here it goes
    // where the cursor is, and the cursor moves on below it.
    out.clear();
    if (kind == GraphicsKind::blocks) {
        // Each line of cells begins with its placement "ESC [ row ; column H".
        std::vector<std::pair<std::size_t, std::size_t>> placements;  // start, end
        for (std::size_t s = bytes.find("\x1b["); s != std::string::npos;
             s = bytes.find("\x1b[", s + 2)) {
            std::size_t e = s + 2;
            while (e < bytes.size() &&
                   (std::isdigit(static_cast<unsigned char>(bytes[e])) || bytes[e] == ';'))
                ++e;
            if (e < bytes.size() && bytes[e] == 'H') placements.emplace_back(s, e + 1);
        }
        const std::size_t lines = static_cast<std::size_t>(
            (image.height * layout.cellsHigh + kFrameHeight - 1) / kFrameHeight);
        for (std::size_t i = 0; i < placements.size() && i < lines; ++i) {
            std::size_t end = i + 1 < placements.size() ? placements[i + 1].first : bytes.size();
            out.append(bytes, placements[i].second, end - placements[i].second);
            out += "\x1b[0m\r\n";
        }
        return "OK";
    }
    std::size_t h = bytes.find('H');
    out = bytes.substr(h == std::string::npos ? 0 : h + 1);
    if (kind == GraphicsKind::kitty) {
        // Without C=1 the terminal moves the cursor below the picture.
        std::size_t c = out.find("C=1,");
        if (c != std::string::npos) out.erase(c, 4);
    }
    out += "\r\n";
    return "OK";
}

}  // namespace mv::convert
