#pragma once
// The floor under every latency the ride bench measures: how long a byte
// written to a pseudo-terminal takes to wake a thread blocked in poll(2) on
// the other end, with no library in between. On a loaded or virtual machine
// most of a record's latency is this.
#include <cstddef>
#include <vector>

namespace kxbench {

// Milliseconds from each write to the wake, for `samples` writes 10 ms apart;
// fewer if a byte never came (another process opened the pty and took it),
// none if no pseudo-terminal could be opened.
std::vector<double> ptyWakeLatencies(std::size_t samples);

}  // namespace kxbench
