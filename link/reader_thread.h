#pragma once
// The one background thread: reads the port and hands bytes to the receiver
// of the active link.

#include <atomic>
#include <cstdint>

#include "plugin/shared.h"

namespace kx {

// Background release of the port: requests set by the host's thread
// (PS4SetBackground, which also drops a release asked for while released
// when it asks for a resume) and cleared by the reader, and whether it is
// released.
extern Shared<std::uint8_t> suspendRequested;
extern Shared<std::uint8_t> resumeRequested;
extern Shared<std::uint8_t> suspended;
// The reader has no port and looks for one about once a second: a resume
// found none, or the device went away. Set and cleared by the reader.
extern Shared<std::uint8_t> portMissing;

// No port to talk through: released for background (or about to be: from the
// host's release on, its frames start nothing that the release would cut
// off), or missing. The reader hands "away" on from one flag to the next (the
// request to released, released to missing), setting the next before it
// clears the last with release order; read in that order with acquire, no
// frame falls between two flags.
inline bool portAway() {
    return suspendRequested.raw().load(std::memory_order_acquire) != 0 ||
           suspended.raw().load(std::memory_order_acquire) != 0 ||
           portMissing.raw().load(std::memory_order_acquire) != 0;
}

// KXInit: no request pending, the port not released.
void resetReaderRequests();

// Starts the reader; false if the thread cannot be started.
bool startReaderThread();
// Asks the reader to end, wakes it and waits until it has ended.
void stopReaderThread();
// Wakes the reader and makes a pending port read return (a request, a close).
void interruptReader();

}  // namespace kx
