// A frame as terminal graphics written where the cursor is, for a command that
// prints a picture among its other output rather than owning the screen.
#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/real/RealPc.h"
#include "platform/real/graphics/GraphicsEncode.h"

namespace mv::real {

ResultText inlineGraphics(const Frame& frame, const Palette& dac, int width, int height,
                          InlineGraphics choice, int scale, char** environment,
                          const std::string& answer, std::string& out) {
    EnvironmentGraphics env = environmentGraphics(environment);
    GraphicsKind kind = choice == InlineGraphics::sixel   ? GraphicsKind::sixel
                        : choice == InlineGraphics::kitty ? GraphicsKind::kitty
                        : choice == InlineGraphics::blocks
                            ? GraphicsKind::blocks
                            : chooseGraphics(env.kitty, env.sixel, answer);
    GraphicsLayout layout;
    layout.kind = kind;
    layout.frameWidth = width;
    layout.frameHeight = height;
    layout.colours = env.colours;
    layout.halfBlocksOnly = env.halfBlocksOnly;
    if (kind == GraphicsKind::blocks) {
        // The menu's density (4x8 frame pixels a cell) at scale 1; each step enlarges it.
        layout.cellsWide = std::max(1, (width * scale + 3) / 4);
        layout.cellsHigh = std::max(1, (height * scale + 7) / 8);
    } else {
        layout.scale = scale;
    }

    StartedEncoder started = makeEncoder(layout);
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
        for (std::size_t i = 0; i < placements.size(); ++i) {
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

}  // namespace mv::real
