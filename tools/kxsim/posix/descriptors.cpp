#include "tools/kxsim/descriptors.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxsim {

bool pollDescriptors(PollEntry* entries, std::size_t count, int timeoutMs) {
    pollfd fds[8];
    if (count > 8) return false;
    for (std::size_t i = 0; i < count; ++i)
        fds[i] = {static_cast<int>(entries[i].descriptor),
                  static_cast<short>(POLLIN | (entries[i].wantWrite ? POLLOUT : 0)), 0};
    const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    const int ready = ppoll(fds, count, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].readable = ready > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        entries[i].writable = ready > 0 && (fds[i].revents & POLLOUT) != 0;
    }
    return true;
}

long readDescriptor(Descriptor descriptor, void* buffer, std::size_t size) {
    return static_cast<long>(::read(static_cast<int>(descriptor), buffer, size));
}

long writeDescriptor(Descriptor descriptor, const void* data, std::size_t size) {
    return static_cast<long>(::write(static_cast<int>(descriptor), data, size));
}

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

const char* lastErrorText() { return std::strerror(errno); }

void closeDescriptor(Descriptor descriptor) { ::close(static_cast<int>(descriptor)); }

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace kxsim
