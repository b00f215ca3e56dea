#include "bench/ride/record_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace kxbench {

std::int64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool RecordFramer::endsRecord(std::uint8_t b) {
    switch (framing_) {
        case LinkFraming::Tilde:
            // 22-byte frames opened by 0x7E; the simulator sends nothing else.
            if (position_ == 0 && b != 0x7E) return false;
            if (++position_ < 22) return false;
            position_ = 0;
            return true;
        case LinkFraming::Command: {
            // 0xA0, a type, a fixed length per type; counter, cadence, buttons,
            // analog input and beats each give a record.
            if (position_ == 0) {
                if (b == 0xA0) position_ = 1;
                return false;
            }
            if (position_ == 1) {
                bytes_[1] = b;
                switch (b) {
                    case 0x83:
                    case 0x85:
                        length_ = 2;
                        break;
                    case 0x81:
                    case 0x8A:
                        length_ = 3;
                        break;
                    case 0x80:
                    case 0x82:
                        length_ = 4;
                        break;
                    case 0x89:
                        length_ = 24;
                        break;
                    case 0x84:
                    case 0x86:
                    case 0x87:
                    case 0x88:
                        length_ = 5;
                        break;
                    default:
                        position_ = 0;
                        return false;
                }
            }
            if (++position_ < length_) return false;
            position_ = 0;
            const std::uint8_t type = bytes_[1];
            return type == 0x80 || type == 0x81 || type == 0x82 || type == 0x83 || type == 0x8A;
        }
        case LinkFraming::Bgapi: {
            // attclient_attribute_value events (80 len 04 05) for handle 24.
            if (position_ < 8) bytes_[position_] = b;
            ++position_;
            if (position_ < 4) return false;
            const int total = 4 + bytes_[1];
            if (position_ < total) return false;
            position_ = 0;
            return bytes_[0] == 0x80 && bytes_[2] == 4 && bytes_[3] == 5 && bytes_[1] >= 5 &&
                   bytes_[5] == 24 && bytes_[6] == 0;
        }
    }
    return false;
}

namespace {

bool openRawPty(int& master, int& slave, std::string& path) {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = name;
    return true;
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

}  // namespace

RecordRelay::RecordRelay(LinkFraming framing, bool numberRecords)
    : framing_(framing),
      numberRecords_(numberRecords),
      framer_(framing),
      stamps_(new std::atomic<std::int64_t>[kStamps]) {
    for (std::uint64_t i = 0; i < kStamps; ++i) stamps_[i] = 0;
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    ok_ = stopFd_ >= 0 && openRawPty(deviceMaster_, deviceSlave_, devicePath_) &&
          openRawPty(hostMaster_, hostSlave_, hostPath_);
    if (ok_) thread_ = std::thread([this] { run(); });
}

RecordRelay::~RecordRelay() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    for (int fd : {deviceMaster_, deviceSlave_, hostMaster_, hostSlave_, stopFd_})
        if (fd >= 0) ::close(fd);
}

// Each record's last byte goes out in a write of its own, after its stamp:
// the host can then never see a record before its time is known.
void RecordRelay::forwardToHost(const std::uint8_t* data, std::size_t size) {
    if (numberRecords_) return forwardNumbered(data, size);
    std::size_t from = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!framer_.endsRecord(data[i])) continue;
        writeAll(hostMaster_, data + from, i - from);
        const std::uint64_t n = written_.load(std::memory_order_relaxed);
        stamps_[n % kStamps].store(monotonicNanos(), std::memory_order_relaxed);
        written_.store(n + 1, std::memory_order_release);
        writeAll(hostMaster_, data + i, 1);
        from = i + 1;
    }
    writeAll(hostMaster_, data + from, size - from);
}

// The record just ended in pending_ gets number n in its counter.
void RecordRelay::numberRecord(std::uint64_t n) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(pending_.data());
    const std::size_t end = pending_.size();
    switch (framing_) {
        case LinkFraming::Tilde: {
            // 7 bits: bits 0-4 in bits 0-4 of byte 20, bits 5-6 in bits 6-7; then the checksum.
            if (end < 22) return;
            std::uint8_t* f = bytes + end - 22;
            const auto c = static_cast<std::uint8_t>(n % 128);
            f[20] = static_cast<std::uint8_t>((c & 0x1F) | ((c & 0x60) << 1));
            std::uint8_t sum = 0;
            for (int i = 3; i <= 20; ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
            f[21] = static_cast<std::uint8_t>(255 - sum);
            break;
        }
        case LinkFraming::Command:
            // Only the counter message carries the counter: a0 81 counter.
            if (end >= 3 && bytes[end - 3] == 0xA0 && bytes[end - 2] == 0x81)
                bytes[end - 1] = static_cast<std::uint8_t>(n % 256);
            break;
        case LinkFraming::Bgapi: {
            // pending_ starts at a message: find the last one, an
            // attribute_value event whose value starts 9 bytes in; its byte 3
            // is the counter.
            std::size_t at = 0;
            while (at + 4 <= end && at + 4 + bytes[at + 1] < end) at += 4 + bytes[at + 1];
            if (at + 13 <= end) bytes[at + 12] = static_cast<std::uint8_t>(n % 256);
            break;
        }
    }
}

void RecordRelay::forwardNumbered(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        pending_.push_back(static_cast<char>(data[i]));
        if (!framer_.endsRecord(data[i])) continue;
        const std::uint64_t n = written_.load(std::memory_order_relaxed);
        numberRecord(n);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending_.data());
        writeAll(hostMaster_, bytes, pending_.size() - 1);
        stamps_[n % kStamps].store(monotonicNanos(), std::memory_order_relaxed);
        written_.store(n + 1, std::memory_order_release);
        writeAll(hostMaster_, bytes + pending_.size() - 1, 1);
        pending_.clear();
    }
    // Other messages go on at once; only a record under way waits for its end.
    if (framer_.betweenMessages()) {
        writeAll(hostMaster_, reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
        pending_.clear();
    }
}

void RecordRelay::run() {
    std::uint8_t buffer[512];
    for (;;) {
        pollfd fds[3] = {{deviceMaster_, POLLIN, 0}, {hostMaster_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 3, 100) < 0) continue;
        if (fds[2].revents & POLLIN) return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(deviceMaster_, buffer, sizeof buffer);
            if (n > 0 && forwarding_.load(std::memory_order_relaxed))
                forwardToHost(buffer, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(hostMaster_, buffer, sizeof buffer);
            if (n > 0) writeAll(deviceMaster_, buffer, static_cast<std::size_t>(n));
        }
        // A hung-up end (the library between two opens) reads as an error;
        // wait for it to come back instead of spinning.
        if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR)) poll(nullptr, 0, 1);
    }
}

}  // namespace kxbench
