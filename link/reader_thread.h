#pragma once
// The one background thread: reads the port and hands bytes to the receiver
// of the active link.

namespace kx {

// Starts the reader; false if the thread cannot be started.
bool startReaderThread();
// Asks the reader to end, wakes it and waits until it has ended.
void stopReaderThread();
// Wakes the reader from a wait between reads (a record given back).
void wakeReader();
// Wakes the reader and makes a pending port read return (a request, a close).
void interruptReader();

}  // namespace kx
