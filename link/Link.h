// Link timing, the parallel and serial transports and the picture transfer.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace mv {

struct AppState;

struct LinkStatus {
    bool fault = false;
    Text message;
};

// Counts polling passes over four ticks; the result stands for 16 ticks.
std::int64_t calibrateTimeoutLoops(Clock& clock);

void displayOnCalculatorCommand(AppState& app);  // menu row 17

}  // namespace mv
