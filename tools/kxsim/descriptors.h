#pragma once
// The few descriptor operations the engine needs, one implementation per
// platform (posix/, win32/): on Linux any file descriptor (pty, device, socket,
// pipe), on Windows sockets only; there every other input of the engine
// reaches it through a socket too (see win32/main.cpp).
#include <cstddef>
#include <cstdint>

namespace kxsim {

using Descriptor = std::intptr_t;
inline constexpr Descriptor kNoDescriptor = -1;

struct PollEntry {
    Descriptor descriptor = kNoDescriptor;
    bool wantWrite = false;
    bool readable = false;  // bytes, an end of file or an error: a read tells which
    bool writable = false;
};

// Waits up to `timeoutMs` for any entry; false when the wait itself failed.
bool pollDescriptors(PollEntry* entries, std::size_t count, int timeoutMs);

// > 0 bytes read; 0 the other end closed; -1 an error, or nothing there yet
// when wouldBlock() is true.
long readDescriptor(Descriptor descriptor, void* buffer, std::size_t size);
// >= 0 bytes taken; -1 an error, or no room when wouldBlock() is true.
long writeDescriptor(Descriptor descriptor, const void* data, std::size_t size);
// The last call above failed only for lack of bytes or room (or a signal).
bool wouldBlock();
// The last error as text.
const char* lastErrorText();

void closeDescriptor(Descriptor descriptor);

// Seconds on a monotonic clock.
double monotonicSeconds();

}  // namespace kxsim
