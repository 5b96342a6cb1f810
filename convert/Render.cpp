// The calculator view as a PNG file and in the terminal.
#include <png.h>

#include <cctype>
#include <cstring>
#include <utility>

#include "convert/Convert.h"
#include "platform/real/GraphicsEncode.h"
#include "preview/Preview.h"

namespace mv::convert {
namespace {

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

}  // namespace

std::vector<std::uint8_t> calculatorPng(const LevelImage& image, int scale) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    const auto width = static_cast<png_uint_32>(image.width * scale);
    const auto height = static_cast<png_uint_32>(image.height * scale);
    std::vector<std::uint8_t> row(width);
    std::uint8_t grays[8];
    for (int level = 0; level < image.levelCount && level < 8; ++level)
        grays[level] = calculatorGray(image.levelCount, level);
    // libpng reports its failures by jumping here; none can come from memory output but a full one.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        out.clear();
        return out;
    }
    png_set_write_fn(png, &out, appendPng, flushNothing);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* levels =
            image.level.data() + static_cast<std::size_t>(y) * kPictureColumns;
        for (int x = 0; x < image.width; ++x)
            std::memset(&row[static_cast<std::size_t>(x * scale)], grays[levels[x]],
                        static_cast<std::size_t>(scale));
        for (int copy = 0; copy < scale; ++copy) png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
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
        const std::size_t entry = static_cast<std::size_t>(255 / (image.levelCount - 1) * level);
        const std::size_t index = 2 + static_cast<std::size_t>(level);
        std::memcpy(&dac[index * 3], &gray[entry * 3], 3);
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
