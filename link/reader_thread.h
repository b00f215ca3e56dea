#pragma once
// The one background thread: reads the port and hands bytes to the receiver
// of the active link.

#include <cstdint>

#include "plugin/shared.h"

namespace kx {

// Background release of the port: requests set by the host's thread
// (PS4SetBackground) and cleared by the reader, and whether it is released.
extern Shared<std::uint8_t> suspendRequested;
extern Shared<std::uint8_t> resumeRequested;
extern Shared<std::uint8_t> suspended;

// KXInit: no request pending, the port not released.
void resetReaderRequests();

// Starts the reader; false if the thread cannot be started.
bool startReaderThread();
// Asks the reader to end, wakes it and waits until it has ended.
void stopReaderThread();
// Wakes the reader and makes a pending port read return (a request, a close).
void interruptReader();

}  // namespace kx
