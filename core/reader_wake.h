#pragma once
// The reader's waits between passes and the wake that ends them: wherever a
// pass finds nothing to do, the reader sleeps until the host changes
// something instead of testing its flags in a loop, and every host-side
// change is followed by a wake.
#include <cstdint>

namespace kx {

// How a pass of the reader loop ends.
enum class ReaderWait : std::uint8_t {
    None,                    // straight on to the next pass
    UntilWake,               // nothing to do until the host changes something
    UntilWakeOrPause,        // a read failed: as long as a timed-out block read takes
    UntilWakeOrRediscovery,  // no port: the pace of discovery while it is missing
};

// The reader takes a snapshot before it looks at any condition; a wake after
// that makes its wait return at once.
std::uint64_t wakeSnapshot();
// Waits as `wait` says, or until the next wake after `seen`.
void waitForWake(std::uint64_t seen, ReaderWait wait);
// Wakes the reader from a wait between passes (a record given back, a request).
void wakeReader();

}  // namespace kx
