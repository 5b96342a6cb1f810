#include <algorithm>
#include <limits>

#include "link/Link.h"

namespace mv {

int msUntil(std::uint32_t now, std::uint32_t deadline) {
    if (tickReached(now, deadline)) return 0;
    std::uint64_t ticks = deadline - now;
    // One tick is 10^7 / 182065 ms; rounding up keeps a sleep from ending short of the deadline.
    std::uint64_t ms = (ticks * 10000000ULL + 182064ULL) / 182065ULL;
    return static_cast<int>(std::min<std::uint64_t>(ms, std::numeric_limits<int>::max()));
}

std::int64_t calibrateTimeoutLoops(Clock& clock) {
    std::int64_t timeoutLoops = 0;
    std::uint32_t start = clock.ticks() + 1;
    std::uint32_t end = start + 4;
    while (!tickReached(clock.ticks(), start)) {
    }
    while (!tickReached(clock.ticks(), end)) ++timeoutLoops;
    return timeoutLoops * 4;
}

}  // namespace mv
