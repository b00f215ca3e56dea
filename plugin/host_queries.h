#pragma once
// The stopwatch of StartCounter and GetCounter (host_queries.cpp).
#include "plugin/host_state.h"

namespace kx {

// KXInit, after the stopwatch's start values: the platform's counter
// frequency ÷ 1000 as the scale when it reports one.
void scaleStopwatch(HostState& host);

}  // namespace kx
