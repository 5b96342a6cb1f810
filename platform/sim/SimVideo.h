// The simulated video: the mode, the frame, the DAC and the text cells, kept for
// tests to read, and what the screen showed at each present().
#pragma once

#include <vector>

#include "platform/GraphicsText.h"
#include "platform/Platform.h"

namespace mv::sim {

class SimVideo final : public Video {
  public:
    void setMode(int m) override;
    Frame& frame() override { return frame_; }
    void loadDac(const Palette& palette) override {
        dac = palette;
        ++dacLoads;
    }
    void present() override;
    void moveTextCursor(int column, int row) override { text_.moveCursor(column, row); }
    void teletype(std::uint8_t character, std::uint8_t colour) override {
        text_.teletype(frame_, character, colour);
    }

    const TextCells& textCells() const { return text_.cells(); }
    // The palette index at pixel (x, y) of the frame.
    std::uint8_t pixel(int x, int y) const {
        return frame_[static_cast<std::size_t>(y * kFrameWidth + x)];
    }

    int mode = 3;
    std::vector<int> modes;
    Palette dac{};
    int dacLoads = 0;
    int presents = 0;
    // The DAC at every present(), and every frame that differed from the one shown before.
    std::vector<Palette> shownDacs;
    std::vector<Frame> shownFrames;

  private:
    Frame frame_{};
    GraphicsText text_;
};

}  // namespace mv::sim
