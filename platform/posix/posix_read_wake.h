#pragma once
// What the posix port systems share: the monotonic clock their deadlines are
// kept on, and the eventfd through which interruptRead wakes a read blocked in
// poll (a wake raised before the read starts ends that read too).
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace kx::posix {

inline constexpr std::int64_t kNanosPerMilli = 1000000;

inline std::int64_t nowNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class ReadWake {
public:
    ReadWake() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~ReadWake() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadWake(const ReadWake&) = delete;
    ReadWake& operator=(const ReadWake&) = delete;

    // The descriptor a read polls beside its port.
    int fd() const { return fd_; }
    void raise() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(fd_, &one, sizeof one);
    }
    void drain() {
        std::uint64_t drained;
        [[maybe_unused]] ssize_t ignored = ::read(fd_, &drained, sizeof drained);
    }

private:
    int fd_;
};

}  // namespace kx::posix
