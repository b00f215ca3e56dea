// Serial ports on Linux.
//
// Enumeration lists /dev/ttyUSB* and /dev/ttyACM* through sysfs. Each gets the
// description the Windows driver would show for the known adapters (FTDI
// "USB Serial Port", Prolific "Prolific USB-to-Serial Comm Port", the BLE
// dongle "Bluegiga Bluetooth Low Energy"; any other device its USB product
// string) and a port name "COMn": ttyUSBk is COM(k+1), ttyACMk is COM(k+101).
//
// A read returns as soon as any bytes are there, with all that is buffered up
// to the size asked for; with nothing there it blocks, without a time-out,
// until bytes arrive or interruptRead wakes it (through an eventfd, at once).
// The receivers find where records end themselves, so waiting for a gap in
// the stream, as the Windows time-outs do, would only add latency. A hang-up
// or end of file is a read error.
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kx_ports.h"
#include "platform/port_system.h"
#include "platform/posix/posix_read_wake.h"

namespace kx {

namespace {

constexpr std::uint32_t kUsbPortBase = 1;
constexpr std::uint32_t kAcmPortBase = 101;
using posix::kNanosPerMilli;
using posix::nowNanos;

thread_local std::uint32_t lastErrorCode = 0;

timespec toTimespec(std::int64_t nanos) {
    if (nanos < 0) nanos = 0;
    return timespec{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
}

std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The description a Windows driver gives the USB device above a tty.
std::string describeTty(const std::string& ttyName) {
    char resolved[PATH_MAX];
    const std::string link = "/sys/class/tty/" + ttyName + "/device";
    if (realpath(link.c_str(), resolved) == nullptr) return {};
    std::string dir = resolved;
    while (dir.size() > 1) {
        const std::string vendor = readLine(dir + "/idVendor");
        if (!vendor.empty()) {
            const std::string product = readLine(dir + "/idProduct");
            if (vendor == "0403") return "USB Serial Port";
            if (vendor == "067b") return "Prolific USB-to-Serial Comm Port";
            if (vendor == "2458" && product == "0001") return "Bluegiga Bluetooth Low Energy";
            return readLine(dir + "/product");
        }
        dir.resize(dir.rfind('/'));
    }
    return {};
}

struct TtyDevice {
    std::uint32_t portNumber;
    std::string description;
};

std::vector<TtyDevice> listTtys() {
    std::vector<TtyDevice> found;
    DIR* dir = opendir("/sys/class/tty");
    if (dir == nullptr) return found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        for (auto [prefix, base] : {std::pair{"ttyUSB", kUsbPortBase}, std::pair{"ttyACM", kAcmPortBase}}) {
            const std::size_t len = std::strlen(prefix);
            if (name.compare(0, len, prefix) != 0 || name.size() == len || name.size() > len + 4) continue;
            if (!std::all_of(name.begin() + len, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            found.push_back(
                {base + static_cast<std::uint32_t>(std::stoul(name.substr(len))), describeTty(name)});
        }
    }
    closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const TtyDevice& a, const TtyDevice& b) { return a.portNumber < b.portNumber; });
    return found;
}

std::string devicePathFor(std::uint32_t portNumber) {
    if (portNumber >= kAcmPortBase) return "/dev/ttyACM" + std::to_string(portNumber - kAcmPortBase);
    if (portNumber >= kUsbPortBase) return "/dev/ttyUSB" + std::to_string(portNumber - kUsbPortBase);
    return {};
}

speed_t baudFor(long rate) {
    switch (rate) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return 0;
    }
}

class PosixPortSystem final : public PortSystem {
public:
    std::unique_ptr<SerialDeviceSet> openDeviceSet() override {
        std::vector<VirtualPort> entries;
        for (const TtyDevice& tty : listTtys())
            entries.push_back(
                {"COM" + std::to_string(tty.portNumber), devicePathFor(tty.portNumber), tty.description});
        return virtualDeviceSet(std::move(entries));
    }

    PortHandle openPort(const char* path) override {
        std::string device = path;
        if (device.rfind("\\\\.\\", 0) == 0) {
            const auto number = comPortNumber(device.substr(4));
            device = number ? devicePathFor(*number) : std::string{};
            if (device.empty()) {
                lastErrorCode = ENOENT;
                return kNoPort;
            }
        }
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            lastErrorCode = static_cast<std::uint32_t>(errno);
            return kNoPort;
        }
        // Held exclusively: the advisory lock keeps out other programs that
        // use it (TIOCEXCL alone races between processes), TIOCEXCL the rest.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            lastErrorCode = static_cast<std::uint32_t>(errno);
            ::close(fd);
            return kNoPort;
        }
        ioctl(fd, TIOCEXCL);
        return fd;
    }

    bool applyLineSettings(PortHandle port, const char* mode) override {
        const int fd = static_cast<int>(port);
        const speed_t speed = baudFor(std::strtol(mode, nullptr, 10));
        termios tio{};
        if (speed == 0 || tcgetattr(fd, &tio) != 0) return fail(EINVAL);
        cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        if (tcsetattr(fd, TCSANOW, &tio) != 0) return fail(static_cast<std::uint32_t>(errno));
        // USB adapters otherwise hold received bytes for up to 16 ms. Not
        // every driver has the setting; a refusal changes nothing.
        serial_struct serial{};
        if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
            serial.flags |= ASYNC_LOW_LATENCY;
            ioctl(fd, TIOCSSERIAL, &serial);
        }
        return true;
    }

    bool applyTimeouts(PortHandle port) override {
        // Reads need no time-outs here (see above); writes keep the 1 ms
        // per byte plus 1 ms of the Windows write time-outs.
        return fcntl(static_cast<int>(port), F_GETFD) != -1 || fail(static_cast<std::uint32_t>(errno));
    }

    IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) override {
        const int fd = static_cast<int>(port);
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
            if (ppoll(fds, 2, nullptr, nullptr) < 0) {
                if (errno == EINTR) continue;
                return ioError(static_cast<std::uint32_t>(errno));
            }
            // A wake comes first: the host is waiting on it (close,
            // background), and buffered bytes stay for the next read.
            if (fds[1].revents & POLLIN) {
                wake_.drain();
                return IoResult{true, 0, 0};
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(fd, buffer, size);
                if (n > 0) return IoResult{true, static_cast<std::uint32_t>(n), 0};
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return ioError(n == 0 ? EIO : static_cast<std::uint32_t>(errno));
            }
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                return ioError((fds[0].revents & POLLNVAL) ? EBADF : EIO);
        }
    }

    IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) override {
        const int fd = static_cast<int>(port);
        const std::int64_t deadline = nowNanos() + (static_cast<std::int64_t>(size) + 1) * kNanosPerMilli;
        std::uint32_t count = 0;
        while (count < size) {
            const ssize_t n = ::write(fd, data + count, size - count);
            if (n > 0) {
                count += static_cast<std::uint32_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return ioError(static_cast<std::uint32_t>(errno));
            const std::int64_t now = nowNanos();
            if (now >= deadline) break;
            pollfd pfd{fd, POLLOUT, 0};
            const timespec timeout = toTimespec(deadline - now);
            ppoll(&pfd, 1, &timeout, nullptr);
        }
        return IoResult{true, count, 0};
    }

    void closePort(PortHandle port) override {
        const int fd = static_cast<int>(port);
        // Released before closing: the exclusive flag outlives this
        // descriptor while another process keeps the device open.
        ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        ::close(fd);
        // A read still pending on it would not notice the close; with no
        // time-out it would wait for ever. It returns as an empty read.
        interruptRead();
    }

    void interruptRead() override { wake_.raise(); }

    std::uint32_t lastError() override { return lastErrorCode; }

private:
    static bool fail(std::uint32_t error) {
        lastErrorCode = error;
        return false;
    }
    static IoResult ioError(std::uint32_t error) {
        lastErrorCode = error;
        return IoResult{false, 0, error};
    }

    posix::ReadWake wake_;
};

}  // namespace

PortSystem& platformPortSystem() {
    static PosixPortSystem system;
    return system;
}

}  // namespace kx
