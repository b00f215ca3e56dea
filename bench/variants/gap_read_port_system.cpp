// KXPluginGapReads's port system: the shipped posix one, whose reads return
// at once, with reads that imitate the Windows time-outs instead (a read
// returns 1 ms after the last byte of a burst, and after at most 1 ms per
// byte asked for plus 1 ms), to show side by side what reading at once saves.
// Built into the bench variant in place of platform/posix/posix_port_system.cpp;
// the shipped library has no trace of it.
#define platformPortSystem shippedPlatformPortSystem
#include "platform/posix/posix_port_system.cpp"
#undef platformPortSystem

namespace kx {

namespace {

class GapReadPortSystem final : public PortSystem {
public:
    explicit GapReadPortSystem(PortSystem& shipped) : shipped_(shipped) {}

    std::unique_ptr<SerialDeviceSet> openDeviceSet() override { return shipped_.openDeviceSet(); }
    PortHandle openPort(const char* path) override { return shipped_.openPort(path); }
    bool applyLineSettings(PortHandle port, const char* mode) override {
        return shipped_.applyLineSettings(port, mode);
    }
    bool applyTimeouts(PortHandle port) override { return shipped_.applyTimeouts(port); }
    IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) override {
        return shipped_.writePort(port, data, size);
    }
    void closePort(PortHandle port) override {
        shipped_.closePort(port);
        wake_.raise();
    }
    void interruptRead() override {
        shipped_.interruptRead();
        wake_.raise();
    }
    std::uint32_t lastError() override { return lastErrorCode; }

    IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) override {
        const int fd = static_cast<int>(port);
        const std::int64_t deadline = nowNanos() + (static_cast<std::int64_t>(size) + 1) * kNanosPerMilli;
        std::uint32_t count = 0;
        while (count < size) {
            const std::int64_t now = nowNanos();
            if (now >= deadline) break;
            const std::int64_t wait = count == 0 ? deadline - now : std::min(kNanosPerMilli, deadline - now);
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
            const timespec timeout = toTimespec(wait);
            const int ready = ppoll(fds, 2, &timeout, nullptr);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return ioError(static_cast<std::uint32_t>(errno));
            }
            if (ready == 0) {
                if (count > 0) break;
                continue;
            }
            if (fds[1].revents & POLLIN) {
                wake_.drain();
                break;
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(fd, buffer + count, size - count);
                if (n > 0) {
                    count += static_cast<std::uint32_t>(n);
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (count > 0) break;  // report the hang-up at the next read
                return ioError(n == 0 ? EIO : static_cast<std::uint32_t>(errno));
            }
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                if (count > 0) break;
                return ioError((fds[0].revents & POLLNVAL) ? EBADF : EIO);
            }
        }
        return IoResult{true, count, 0};
    }

private:
    static IoResult ioError(std::uint32_t error) {
        lastErrorCode = error;
        return IoResult{false, 0, error};
    }

    PortSystem& shipped_;
    posix::ReadWake wake_;
};

}  // namespace

PortSystem& platformPortSystem() {
    static GapReadPortSystem system(shippedPlatformPortSystem());
    return system;
}

}  // namespace kx
