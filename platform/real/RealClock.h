// The real tick clock's arithmetic, open to tests.
#pragma once

#include <cstdint>

namespace mv::real {

// Whole ticks (18.2065 per second) in a span of nanoseconds, exact, modulo 2^32.
std::uint32_t ticksFromNanoseconds(std::uint64_t nanoseconds);

}  // namespace mv::real
