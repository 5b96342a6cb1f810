#include "platform/real/RealClock.h"

#include <time.h>

#include "platform/real/RealFacets.h"

namespace mv::real {

std::uint32_t ticksFromNanoseconds(std::uint64_t nanoseconds) {
    // ticks = ns x 182065 / 10^13, split so that no product leaves 64 bits.
    std::uint64_t seconds = nanoseconds / 1000000000ULL;
    std::uint64_t rest = nanoseconds % 1000000000ULL;
    std::uint64_t whole = seconds * 182065ULL;  // ten-thousandths of ticks
    std::uint64_t ticks = whole / 10000ULL;
    std::uint64_t carry = (whole % 10000ULL) * 1000000000ULL + rest * 182065ULL;
    ticks += carry / 10000000000000ULL;
    return static_cast<std::uint32_t>(ticks);
}

namespace {

// Ticks since the program started, from the monotonic clock: it never goes
// back, and one reading gives the whole 32-bit count at once. It needs more
// than seven years to wrap, and the link's comparisons survive that too.
class MonotonicClock final : public Clock {
  public:
    MonotonicClock() : start_(nowNs()) {}
    std::uint32_t ticks() override { return ticksFromNanoseconds(nowNs() - start_); }

  private:
    static std::uint64_t nowNs() {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL +
               static_cast<std::uint64_t>(ts.tv_nsec);
    }
    std::uint64_t start_;
};

}  // namespace

std::unique_ptr<Clock> makeClock() {
    return std::make_unique<MonotonicClock>();
}

}  // namespace mv::real
