// KXPluginSpinning's record hand-over: the shipped one, except that the
// reader's waits between reads return at once, so that it tests its flags in
// a loop instead of sleeping, to show side by side what the waits save.
// Built into the bench variant in place of link/sensor_record.cpp; the
// shipped library has no trace of it.
#define waitForWake shippedWaitForWake
#define waitForWakeOrPause shippedWaitForWakeOrPause
#define waitForWakeOrRediscovery shippedWaitForWakeOrRediscovery
#include "link/sensor_record.cpp"
#undef waitForWake
#undef waitForWakeOrPause
#undef waitForWakeOrRediscovery

namespace kx {

void waitForWake(std::uint64_t) {}
void waitForWakeOrPause(std::uint64_t) {}
void waitForWakeOrRediscovery(std::uint64_t) {}

}  // namespace kx
