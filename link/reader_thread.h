#pragma once
// The one background thread: reads the port and hands bytes to the receiver
// of the active link.

#include <atomic>
#include <cstdint>

#include "core/shared.h"

namespace kx {

// Where the port stands for the reader, and what the host asks of it. Besides
// the writers named here, KXInit clears all but stopRequested on the host's
// thread (resetReaderRequests), with no reader running.
struct ReaderFlags {
    // Release the port for background. Set by the host's thread
    // (PS4SetBackground, which also drops it when a resume follows a release
    // asked for while released); cleared by the reader when it releases.
    Shared<std::uint8_t> suspendRequested;
    // Reopen the released port. Set and dropped by the host's thread
    // (PS4SetBackground); cleared by the reader when it reopens.
    Shared<std::uint8_t> resumeRequested;
    // The port is released for background. Set and cleared by the reader.
    Shared<std::uint8_t> suspended;
    // The reader has no port and looks for one about once a second: a resume
    // found none, or the device went away. Written by the reader (and cleared
    // by the host's thread before it starts one).
    Shared<std::uint8_t> portMissing;
    // The reader is to end. Written by the host's thread (a close, an unload).
    Shared<std::uint8_t> stopRequested;

    // No port to talk through: released for background (or about to be: from
    // the host's release on, its frames start nothing that the release would
    // cut off), or missing. The reader hands "away" on from one flag to the
    // next (the request to released, released to missing), setting the next
    // before it clears the last with release order; read in that order with
    // acquire, no frame falls between two flags.
    bool portAway() const {
        return suspendRequested.load(std::memory_order_acquire) != 0 ||
               suspended.load(std::memory_order_acquire) != 0 ||
               portMissing.load(std::memory_order_acquire) != 0;
    }
};

// The plugin's reader flags (plugin/plugin.cpp).
ReaderFlags& readerFlags();

inline bool portAway() { return readerFlags().portAway(); }

// KXInit: no request pending, the port not released.
void resetReaderRequests();

// Starts the reader; false if the thread cannot be started.
bool startReaderThread();
// Asks the reader to end, wakes it and waits until it has ended.
void stopReaderThread();
// Wakes the reader and makes a pending port read return (a request, a close).
void interruptReader();

}  // namespace kx
