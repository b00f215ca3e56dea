// KXPluginSpinning's reader wake: the shipped one, except that the reader's
// waits between passes return at once, so that it tests its flags in a loop
// instead of sleeping, to show side by side what the waits save. Built into
// the bench variant in place of core/reader_wake.cpp; the shipped library has
// no trace of it.
#define waitForWake shippedWaitForWake
#include "core/reader_wake.cpp"
#undef waitForWake

namespace kx {

void waitForWake(std::uint64_t, ReaderWait) {}

}  // namespace kx
