#pragma once
// The stopwatch of StartCounter and GetCounter (host_queries.cpp).
#include <cstdint>

namespace kx {

extern double ticksPerMillisecond;  // performance-counter ticks per millisecond, or 1.0
extern std::int64_t stopwatchStart;

// KXInit: scale 1.0 and start 0, then the platform's counter frequency ÷ 1000
// when it reports one.
void resetStopwatch();

}  // namespace kx
