// Sixel: one colour register per colour the frame shows, set to its DAC
// colour, so every pixel is exactly its DAC step. The picture is enlarged by
// whole pixels while it is written: the k screen columns of a frame column
// carry the same sixel, so each run of frame columns is one repeat k times
// longer, and the bands are read straight from the frame's rows.
#include <array>
#include <cstring>
#include <vector>

#include "platform/real/graphics/GraphicsEncode.h"

namespace mv::real {
namespace {

class SixelEncoder final : public FrameEncoder {
  public:
    explicit SixelEncoder(const GraphicsLayout& layout) : FrameEncoder(layout) {}

    ResultText encode(const Frame& frame, const Palette& dac, const TextCells&,
                      std::string& out) override {
        const int k = layout_.scale;
        const int width = layout_.frameWidth * k;
        const int height = layout_.frameHeight * k;
        chooseRegisters(frame, dac);
        // A terminal that keeps images in whole cells (mlterm) fills the rest of the
        // last cell row with the background in force: black, as around the picture.
        out = cursorTo(layout_.row, layout_.column) + blackBackground(layout_.colours);
        // P2 = 1: pixels no sixel sets keep what is under them.
        out += "\x1bP0;1;0q\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
        for (int r = 0; r < registerCount_; ++r) {
            const std::uint8_t* rgb = &registers_[static_cast<std::size_t>(r) * 3];
            out += '#';
            appendNumber(out, r);
            out += ";2;";
            appendNumber(out, percent(rgb[0]));
            out += ';';
            appendNumber(out, percent(rgb[1]));
            out += ';';
            appendNumber(out, percent(rgb[2]));
        }
        for (int top = 0; top < height; top += 6) {
            if (top > 0) out += '-';
            appendBand(out, frame, top, height);
        }
        out += "\x1b\\\x1b[0m";
        return {};
    }

  private:
    static int percent(int value) { return (value * 200 + 255) / 510; }

    static void appendNumber(std::string& out, int value) {
        char digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (n > 0) out += digits[--n];
    }

    // Same DAC colour, same register; the frame's colours only.
    void chooseRegisters(const Frame& frame, const Palette& dac) {
        std::array<bool, 256> used{};
        for (std::uint8_t index : frame) used[index] = true;
        registerCount_ = 0;
        for (std::size_t i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            const std::uint8_t rgb[3] = {dacTo8(dac[i * 3]), dacTo8(dac[i * 3 + 1]),
                                         dacTo8(dac[i * 3 + 2])};
            int r = 0;
            while (r < registerCount_ &&
                   std::memcmp(&registers_[static_cast<std::size_t>(r) * 3], rgb, 3) != 0)
                ++r;
            if (r == registerCount_)
                std::memcpy(&registers_[static_cast<std::size_t>(registerCount_++) * 3], rgb, 3);
            registerOf_[i] = static_cast<std::uint8_t>(r);
        }
    }

    // The six screen rows from `top`: per register, the sixel of each frame column.
    void appendBand(std::string& out, const Frame& frame, int top, int height) {
        const int k = layout_.scale;
        int shown = 0;  // registers in this band, in bandRegisters_
        for (int bit = 0; bit < 6 && top + bit < height;) {
            const int frameRow = (top + bit) / k;
            std::uint8_t mask = 0;
            for (; bit < 6 && top + bit < height && (top + bit) / k == frameRow; ++bit)
                mask = static_cast<std::uint8_t>(mask | 1 << bit);
            const std::uint8_t* source = &frame[static_cast<std::size_t>(frameRow) * kFrameWidth];
            for (int x = 0; x < layout_.frameWidth; ++x) {
                const std::uint8_t r = registerOf_[source[x]];
                std::uint8_t* line = &bits_[static_cast<std::size_t>(r) * kFrameWidth];
                if (!inBand_[r]) {
                    inBand_[r] = true;
                    bandRegisters_[shown++] = r;
                    std::memset(line, 0, kFrameWidth);
                }
                line[x] = static_cast<std::uint8_t>(line[x] | mask);
            }
        }
        for (int i = 0; i < shown; ++i) {
            const std::uint8_t r = bandRegisters_[i];
            inBand_[r] = false;
            if (i > 0) out += '$';
            out += '#';
            appendNumber(out, r);
            const std::uint8_t* line = &bits_[static_cast<std::size_t>(r) * kFrameWidth];
            int end = layout_.frameWidth;
            while (end > 0 && line[end - 1] == 0) --end;  // the rest of the line stays as it is
            for (int x = 0; x < end;) {
                int run = 1;
                while (x + run < end && line[x + run] == line[x]) ++run;
                const char sixel = static_cast<char>('?' + line[x]);
                const int count = run * k;
                if (count > 3) {
                    out += '!';
                    appendNumber(out, count);
                    out += sixel;
                } else {
                    out.append(static_cast<std::size_t>(count), sixel);
                }
                x += run;
            }
        }
    }

    int registerCount_ = 0;
    std::array<std::uint8_t, 256 * 3> registers_{};
    std::array<std::uint8_t, 256> registerOf_{};  // of each DAC index
    std::array<bool, 256> inBand_{};
    std::array<std::uint8_t, 256> bandRegisters_{};
    std::vector<std::uint8_t> bits_ = std::vector<std::uint8_t>(256 * kFrameWidth);
};

}  // namespace

std::unique_ptr<FrameEncoder> makeSixelEncoder(const GraphicsLayout& layout) {
    return std::make_unique<SixelEncoder>(layout);
}

}  // namespace mv::real
