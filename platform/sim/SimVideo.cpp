/*
 * Entering mode 0x13 clears the frame and text; other modes leave the last picture readable for a
 * test.
 */
#include "platform/sim/SimVideo.h"

namespace mv::sim {

void SimVideo::setMode(int m) {
    mode = m;
    modes.push_back(m);
    if (m == 0x13) {
        frame_.fill(0);
        text_.reset();
    }
}

void SimVideo::present() {
    ++presents;
    shownDacs.push_back(dac);
    if (shownFrames.empty() || shownFrames.back() != frame_) shownFrames.push_back(frame_);
}

}  // namespace mv::sim
