#include <time.h>

#include "platform/real/RealFacets.h"

namespace mv::real {
namespace {

// Ticks since the program started, from the monotonic clock, so they never go back.
class MonotonicClock final : public Clock {
  public:
    MonotonicClock() : start_(nowNs()) {}
    std::uint32_t ticks() override {
        long double seconds = static_cast<long double>(nowNs() - start_) / 1e9L;
        return static_cast<std::uint32_t>(seconds * kTicksPerSecond);
    }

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
