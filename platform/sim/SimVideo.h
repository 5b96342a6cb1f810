// The simulated VGA: the mode, the frame and the DAC, kept for tests to read.
#pragma once

#include <vector>

#include "platform/Platform.h"

namespace mv::sim {

class SimVideo final : public Video {
  public:
    void setMode(int m) override {
        mode = m;
        modes.push_back(m);
    }
    Frame& frame() override { return frame_; }
    void loadDac(const Palette& palette) override {
        dac = palette;
        ++dacLoads;
    }
    void present() override { ++presents; }

    int mode = 3;
    std::vector<int> modes;
    Palette dac{};
    int dacLoads = 0;
    int presents = 0;

  private:
    Frame frame_{};
};

}  // namespace mv::sim
