// TCP ports on Linux: a non-blocking socket polled together with an eventfd
// that interruptRead raises.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/posix/posix_read_wake.h"
#include "platform/tcp_port.h"

namespace kx {

namespace {

using posix::kNanosPerMilli;
using posix::nowNanos;

thread_local std::uint32_t lastErrorCode = 0;

int remainingMillis(std::int64_t deadline) {
    const std::int64_t left = deadline - nowNanos();
    return left <= 0 ? 0 : static_cast<int>((left + kNanosPerMilli - 1) / kNanosPerMilli);
}

PortHandle openFailed(std::uint32_t error) {
    lastErrorCode = error;
    return kNoPort;
}

int toFd(PortHandle port) { return static_cast<int>(-2 - port); }
PortHandle toHandle(int fd) { return -2 - static_cast<PortHandle>(fd); }

// One connection attempt to one address, bounded by `deadline`.
int connectTo(const addrinfo& address, std::int64_t deadline) {
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return -errno;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            const int error = errno;
            ::close(fd);
            return -error;
        }
        pollfd pfd{fd, POLLOUT, 0};
        int ready;
        while ((ready = ::poll(&pfd, 1, remainingMillis(deadline))) < 0 && errno == EINTR) {
        }
        int error = ETIMEDOUT;
        socklen_t length = sizeof error;
        if (ready > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (ready < 0) error = errno;
        if (error != 0) {
            ::close(fd);
            return -error;
        }
    }
    // Commands are a few bytes each: send them at once.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

class PosixTcpPortSystem final : public PortSystem {
public:
    std::unique_ptr<SerialDeviceSet> openDeviceSet() override { return nullptr; }

    PortHandle openPort(const char* path) override {
        const auto address = parseTcpPath(path);
        if (!address) return openFailed(EINVAL);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        if (getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &found) != 0)
            return openFailed(EHOSTUNREACH);
        const PortHandle port = connectTcpAddresses(found, kTcpConnectTimeoutMs);
        freeaddrinfo(found);
        return port;
    }

    bool applyLineSettings(PortHandle, const char*) override { return true; }
    bool applyTimeouts(PortHandle) override { return true; }

    IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) override {
        const int fd = toFd(port);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
            if (n > 0) return IoResult{true, static_cast<std::uint32_t>(n), 0};
            if (n == 0) return ioError(ECONNRESET);  // the far end closed the connection
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return ioError(static_cast<std::uint32_t>(errno));
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return ioError(static_cast<std::uint32_t>(errno));
            if (fds[1].revents & POLLIN) {
                wake_.drain();
                return IoResult{true, 0, 0};
            }
            if (fds[0].revents & POLLNVAL) return ioError(EBADF);
            // POLLIN, POLLHUP or POLLERR: the next recv tells which.
        }
    }

    IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) override {
        const int fd = toFd(port);
        // As on a serial line: 1 ms per byte plus 1 ms, then what went out.
        const std::int64_t deadline = nowNanos() + (static_cast<std::int64_t>(size) + 1) * kNanosPerMilli;
        std::uint32_t count = 0;
        while (count < size) {
            const ssize_t n = ::send(fd, data + count, size - count, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                count += static_cast<std::uint32_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return ioError(static_cast<std::uint32_t>(errno));
            const int wait = remainingMillis(deadline);
            if (wait == 0) break;
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, wait);
        }
        return IoResult{true, count, 0};
    }

    void closePort(PortHandle port) override { ::close(toFd(port)); }

    void interruptRead() override { wake_.raise(); }

    std::uint32_t lastError() override { return lastErrorCode; }

private:
    static IoResult ioError(std::uint32_t error) {
        lastErrorCode = error;
        return IoResult{false, 0, error};
    }

    posix::ReadWake wake_;
};

}  // namespace

PortHandle connectTcpAddresses(const addrinfo* addresses, int limitMs) {
    int count = 0;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) ++count;
    const std::int64_t deadline = nowNanos() + limitMs * kNanosPerMilli;
    int result = -ECONNREFUSED;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next, --count) {
        const std::int64_t leftMs = (deadline - nowNanos()) / kNanosPerMilli;
        if (leftMs <= 0) break;
        result = connectTo(*a, nowNanos() + connectShareMs(leftMs, count) * kNanosPerMilli);
        if (result >= 0) return toHandle(result);
    }
    return openFailed(static_cast<std::uint32_t>(-result));
}

PortSystem& tcpPortSystem() {
    static PosixTcpPortSystem system;
    return system;
}

}  // namespace kx
