// The win32 port system on a real comm handle: a COM port that wine maps to a
// pty where kxsim plays the tilde bike (tests/windows/run_with_simulators).
// Reads and writes are overlapped; a read pending on a quiet line ends at once
// when interrupted or when the port is closed.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/port_system.h"
#include "windows/support/control_block.h"
#include "windows/support/simulated_bike.h"

namespace {

using namespace std::chrono_literals;
using kx::IoResult;
using kx::wintest::SimulatedBike;

// Far beyond any wait of the code under test: only a hang reaches it. Shorter
// than the read time-out below, so a read that was not ended early shows.
constexpr auto kGuard = 3s;
constexpr DWORD kLongReadMs = 8000;

class Win32Serial : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bike.available()) GTEST_SKIP() << "needs tests/windows/run_with_simulators";
        const std::string path = "\\\\.\\" + bike.comName();
        port = ports.openPort(path.c_str());
        ASSERT_NE(port, kx::kNoPort) << ports.lastError();
        ASSERT_TRUE(ports.applyLineSettings(port, "57600,n,8,1")) << ports.lastError();
        ASSERT_TRUE(ports.applyTimeouts(port)) << ports.lastError();
    }
    void TearDown() override {
        if (port != kx::kNoPort) ports.closePort(port);
        if (bike.available()) bike.command("resume");
    }

    HANDLE handle() const { return reinterpret_cast<HANDLE>(port); }

    // A quiet line whose reads pend for kLongReadMs: the simulator paused,
    // what it sent read away, and a total read time-out far beyond kGuard.
    void quietLine() {
        ASSERT_TRUE(bike.command("pause"));
        std::this_thread::sleep_for(100ms);
        while (ports.readPort(port, buffer, sizeof buffer).count > 0) {
        }
        COMMTIMEOUTS timeouts{};
        timeouts.ReadTotalTimeoutConstant = kLongReadMs;
        timeouts.WriteTotalTimeoutMultiplier = 1;
        timeouts.WriteTotalTimeoutConstant = 1;
        ASSERT_TRUE(SetCommTimeouts(handle(), &timeouts));
    }

    std::future<IoResult> readInBackground() {
        auto read =
            std::async(std::launch::async, [this] { return ports.readPort(port, buffer, sizeof buffer); });
        std::this_thread::sleep_for(100ms);  // inside ReadFile by now
        return read;
    }

    const SimulatedBike bike{"tilde"};
    kx::PortSystem& ports = kx::platformPortSystem();
    kx::PortHandle port = kx::kNoPort;
    std::uint8_t buffer[64] = {};
};

TEST_F(Win32Serial, TheLineSettingsHoldADriverProofControlBlock) {
    DCB control{};
    control.DCBlength = sizeof control;
    ASSERT_TRUE(GetCommState(handle(), &control));
    kx::wintest::expectDriverProofControlBlock(control, 57600);
}

TEST_F(Win32Serial, OverlappedReadsDeliverTheStream) {
    std::string received;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (received.size() < 200 && std::chrono::steady_clock::now() < end) {
        const IoResult r = ports.readPort(port, buffer, sizeof buffer);
        ASSERT_TRUE(r.ok) << r.error;
        received.append(reinterpret_cast<const char*>(buffer), r.count);
    }
    EXPECT_GE(received.size(), 200u);
    EXPECT_NE(received.find('~'), std::string::npos);
}

TEST_F(Win32Serial, AWriteCompletesWhileAReadIsPending) {
    ASSERT_NO_FATAL_FAILURE(quietLine());
    auto read = readInBackground();
    const std::uint8_t bytes[3] = {0x01, 0x02, 0x03};
    const IoResult written = ports.writePort(port, bytes, sizeof bytes);
    EXPECT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.count, 3u);
    EXPECT_TRUE(bike.waitForLog("host: unexpected 01 02 03")) << bike.log();
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "the read ended early";

    ports.interruptRead();
    ASSERT_EQ(read.wait_for(kGuard), std::future_status::ready) << "CancelIoEx did not end the read";
    const IoResult r = read.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.count, 0u);
}

TEST_F(Win32Serial, ClosingThePortEndsAPendingRead) {
    ASSERT_NO_FATAL_FAILURE(quietLine());
    auto read = readInBackground();
    ports.closePort(port);
    port = kx::kNoPort;
    ASSERT_EQ(read.wait_for(kGuard), std::future_status::ready);
    const IoResult r = read.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.count, 0u);
}

// An interrupt with no read pending ends the next read, which a reader that
// was between reads would otherwise sleep out.
TEST_F(Win32Serial, AnInterruptBeforeTheReadEndsItAtOnce) {
    ASSERT_NO_FATAL_FAILURE(quietLine());
    ports.interruptRead();
    auto read =
        std::async(std::launch::async, [this] { return ports.readPort(port, buffer, sizeof buffer); });
    ASSERT_EQ(read.wait_for(kGuard), std::future_status::ready);
    EXPECT_TRUE(read.get().ok);
}

}  // namespace
