// Reads of the Linux serial layer on a pseudo-terminal: what is buffered comes
// back at once, a read with nothing to read waits for bytes or a wake and for
// nothing else, a wake loses no bytes, a close ends a pending read, a hang-up
// is an error.
#if defined(__linux__)
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/port_system.h"

using namespace std::chrono_literals;
using namespace kx;

namespace {

class PosixPortRead : public ::testing::Test {
protected:
    void SetUp() override {
        int slave = -1;
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        ::close(slave);
        port_ = ports_.openPort(name);
        ASSERT_NE(port_, kNoPort);
        ASSERT_TRUE(ports_.applyLineSettings(port_, "57600,n,8,1"));
        // The port system is one for the process, and an earlier test's
        // close may have left a wake: start from none.
        ports_.interruptRead();
        read();
    }
    void TearDown() override {
        if (port_ != kNoPort) ports_.closePort(port_);
        if (master_ >= 0) ::close(master_);
    }
    void deviceSends(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Until the pty has delivered `count` bytes to the library's side.
    void waitBuffered(int count) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        int buffered = 0;
        while (ioctl(static_cast<int>(port_), FIONREAD, &buffered) == 0 && buffered < count &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(buffered, count);
    }
    std::vector<std::uint8_t> read(std::uint32_t size = 64) {
        std::vector<std::uint8_t> buffer(size);
        const IoResult r = ports_.readPort(port_, buffer.data(), size);
        EXPECT_TRUE(r.ok) << r.error;
        buffer.resize(r.ok ? r.count : 0);
        return buffer;
    }

    // A read on a thread of its own; woken and joined at the end in any case.
    struct PendingRead {
        PortSystem& ports;
        std::atomic<bool> done{false};
        IoResult result{};
        std::uint8_t buffer[64] = {};
        std::thread thread;
        PendingRead(PortSystem& p, PortHandle port) : ports(p) {
            thread = std::thread([this, port] {
                result = ports.readPort(port, buffer, sizeof buffer);
                done = true;
            });
        }
        ~PendingRead() {
            while (!done) {
                ports.interruptRead();
                std::this_thread::sleep_for(1ms);
            }
            thread.join();
        }
        bool finishesWithin(std::chrono::milliseconds limit) {
            const auto end = std::chrono::steady_clock::now() + limit;
            while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
            return done;
        }
    };

    PortSystem& ports_ = platformPortSystem();
    PortHandle port_ = kNoPort;
    int master_ = -1;
};

TEST_F(PosixPortRead, ReturnsWhatIsBufferedUpToTheSizeAskedFor) {
    deviceSends({1, 2, 3, 4, 5});
    waitBuffered(5);
    EXPECT_EQ(read(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

    std::vector<std::uint8_t> burst(70);
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i);
    deviceSends(burst);
    waitBuffered(70);
    const std::vector<std::uint8_t> first = read();
    const std::vector<std::uint8_t> rest = read();
    ASSERT_EQ(first.size(), 64u);
    ASSERT_EQ(rest.size(), 6u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), burst.begin()));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), burst.begin() + 64));
}

TEST_F(PosixPortRead, WithNothingToReadWaitsForBytesOrAWakeOnly) {
    {
        PendingRead pending(ports_, port_);
        // Longer than any time-out a read of 64 bytes ever had (65 ms).
        EXPECT_FALSE(pending.finishesWithin(300ms));
        deviceSends({0x7E, 9});
        ASSERT_TRUE(pending.finishesWithin(5000ms));
        ASSERT_TRUE(pending.result.ok);
        EXPECT_EQ(std::vector<std::uint8_t>(pending.buffer, pending.buffer + pending.result.count),
                  (std::vector<std::uint8_t>{0x7E, 9}));
    }
    PendingRead pending(ports_, port_);
    EXPECT_FALSE(pending.finishesWithin(300ms));
    ports_.interruptRead();
    ASSERT_TRUE(pending.finishesWithin(5000ms));
    EXPECT_TRUE(pending.result.ok);
    EXPECT_EQ(pending.result.count, 0u);
}

TEST_F(PosixPortRead, AWakeBeforeTheReadEndsItAtOnceAndKeepsTheBytes) {
    deviceSends({7, 8, 9});
    waitBuffered(3);
    ports_.interruptRead();
    ports_.interruptRead();  // wakes before a read count once
    EXPECT_TRUE(read().empty());
    EXPECT_EQ(read(), (std::vector<std::uint8_t>{7, 8, 9}));
}

TEST_F(PosixPortRead, ClosingThePortEndsAPendingReadAsAnEmptyOne) {
    PendingRead pending(ports_, port_);
    EXPECT_FALSE(pending.finishesWithin(100ms));
    ports_.closePort(port_);
    port_ = kNoPort;
    ASSERT_TRUE(pending.finishesWithin(5000ms));
    EXPECT_TRUE(pending.result.ok);
    EXPECT_EQ(pending.result.count, 0u);
}

TEST_F(PosixPortRead, AHangUpIsAReadError) {
    ::close(master_);
    master_ = -1;
    std::uint8_t buffer[64];
    const IoResult r = ports_.readPort(port_, buffer, sizeof buffer);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<std::uint32_t>(EIO));
}

}  // namespace
#endif
