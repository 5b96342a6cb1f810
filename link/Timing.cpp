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

}  // namespace mv
