// The win32 port system's reads and writes against a model of Windows' side
// of a port (FakeWin32Port): what wine cannot show. Wine runs the I/O of a
// handle without FILE_FLAG_OVERLAPPED side by side; Windows runs it one
// operation at a time, and drivers end reads in ways wine never does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_system.h"
#include "platform/port_system.h"
#include "platform/win32/win32_host_queries.h"
#include "support/fake_port_system.h"
#include "windows/support/control_block.h"

namespace {

using namespace std::chrono_literals;
using kx::IoResult;
using kx::PortHandle;
using kx::test::FakePortSystem;
using kx::test::FakeWin32Port;

// Far beyond any wait of the code under test: only a hang reaches it.
constexpr auto kGuard = 2s;

class Win32PortIo : public ::testing::Test {
protected:
    void SetUp() override {
        device.emptyReadTime = 10s;  // a quiet line: a read pends until something ends it
        port = ports.openPort("\\\\.\\COM7");
        ASSERT_NE(port, kx::kNoPort);
    }
    void TearDown() override {
        if (port != kx::kNoPort) ports.closePort(port);
    }

    // Starts a read on another thread, as the reader does, and waits until
    // it is pending at the device.
    std::future<IoResult> pendingRead() {
        auto read =
            std::async(std::launch::async, [this] { return ports.readPort(port, buffer, sizeof buffer); });
        const auto end = std::chrono::steady_clock::now() + kGuard;
        while (device.readsInProgress() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(device.readsInProgress(), 1);
        return read;
    }

    FakePortSystem device;
    FakeWin32Port windows{device};
    kx::PortSystem& ports = kx::platformPortSystem();
    PortHandle port = kx::kNoPort;
    std::uint8_t buffer[64] = {};
};

TEST_F(Win32PortIo, ThePortIsOpenedOverlappedAndExclusively) {
    EXPECT_NE(windows.openFlags() & FILE_FLAG_OVERLAPPED, 0u);
    EXPECT_EQ(windows.openShareMode(), 0u);
}

// Without FILE_FLAG_OVERLAPPED the write would wait until the read ends.
TEST_F(Win32PortIo, AHostWriteDuringAPendingReadReturnsWithinItsOwnTimeOut) {
    auto read = pendingRead();
    const std::uint8_t message[4] = {0xA0, 0x87, 0x05, 0x01};
    const IoResult written = ports.writePort(port, message, sizeof message);
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.count, sizeof message);
    EXPECT_EQ(device.readsInProgress(), 1) << "the write waited for the read";
    EXPECT_EQ(device.writes(), (std::vector<std::vector<std::uint8_t>>{{0xA0, 0x87, 0x05, 0x01}}));

    ports.interruptRead();
    ASSERT_EQ(read.wait_for(kGuard), std::future_status::ready);
    const IoResult r = read.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 0u);
}

TEST_F(Win32PortIo, AWriteThatNeverCompletesIsCutShortAndReportedTimedOut) {
    windows.writesStall = true;
    const std::uint8_t message[10] = {};
    const IoResult written = ports.writePort(port, message, sizeof message);
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.error, static_cast<std::uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(windows.cancels(), 1);
}

// Windows completes it with success; the writers look at its count.
TEST_F(Win32PortIo, AWriteThatRunsOutOfItsTimeOutsHandsOnHowMuchWentOut) {
    device.limitWrites({3});
    const std::uint8_t message[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const IoResult written = ports.writePort(port, message, sizeof message);
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.count, 3u);
    EXPECT_EQ(device.writes(), (std::vector<std::vector<std::uint8_t>>{{1, 2, 3}}));
}

TEST_F(Win32PortIo, ReadsThatRunOutOfTheirTimeOutsAreReadsOfWhatCame) {
    device.emptyReadTime = 5ms;
    struct Ending {
        const char* name;
        DWORD error;
    };
    for (const Ending ending : {Ending{"Windows: success", 0}, Ending{"wine: ERROR_TIMEOUT", ERROR_TIMEOUT},
                                Ending{"some drivers: ERROR_SEM_TIMEOUT", ERROR_SEM_TIMEOUT}}) {
        SCOPED_TRACE(ending.name);
        windows.readTimeoutError = ending.error;
        IoResult r = ports.readPort(port, buffer, sizeof buffer);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.count, 0u);

        device.feed({1, 2, 3});  // a short count: nothing of it is lost
        r = ports.readPort(port, buffer, sizeof buffer);
        EXPECT_TRUE(r.ok);
        ASSERT_EQ(r.count, 3u);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3), (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

TEST_F(Win32PortIo, InterruptAndCloseEndAPendingReadAsAnEmptyRead) {
    auto interrupted = pendingRead();
    ports.interruptRead();
    ASSERT_EQ(interrupted.wait_for(kGuard), std::future_status::ready);
    IoResult r = interrupted.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.count, 0u);

    auto closed = pendingRead();
    ports.closePort(port);
    port = kx::kNoPort;
    ASSERT_EQ(closed.wait_for(kGuard), std::future_status::ready);
    r = closed.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(windows.cancels(), 2);
}

// ERROR_OPERATION_ABORTED among them: a cancel the library did not make is
// the driver's word that the device is gone.
TEST_F(Win32PortIo, EveryErrorOfAVanishedAdapterFailsTheRead) {
    for (std::uint32_t code : kx::kVanishedDeviceErrors) {
        SCOPED_TRACE(code);
        auto read = pendingRead();
        device.unplug(code);
        ASSERT_EQ(read.wait_for(kGuard), std::future_status::ready);
        IoResult r = read.get();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, code);
        r = ports.readPort(port, buffer, sizeof buffer);  // and every read after
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, code);
        EXPECT_EQ(ports.lastError(), code);
        const std::uint8_t byte = 0;
        EXPECT_FALSE(ports.writePort(port, &byte, 1).ok);

        ports.closePort(port);
        device.replug();
        port = ports.openPort("\\\\.\\COM7");
        ASSERT_NE(port, kx::kNoPort);
    }
}

TEST_F(Win32PortIo, AHeldPortFailsToOpenWithAccessDenied) {
    device.heldPaths = {"\\\\.\\COM9"};
    EXPECT_EQ(ports.openPort("\\\\.\\COM9"), kx::kNoPort);
    EXPECT_EQ(ports.lastError(), 5u);
}

// The model refuses XonChar equal to XoffChar and non-binary mode, as strict
// drivers do.
TEST_F(Win32PortIo, TheControlBlockIsOneEveryDriverTakes) {
    for (const char* mode : {"57600,n,8,1", "115200,n,8,1"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(ports.applyLineSettings(port, mode)) << ports.lastError();
        const DCB control = windows.lastControlBlock();
        EXPECT_EQ(control.DCBlength, 28u);
        kx::wintest::expectDriverProofControlBlock(control,
                                                   std::string(mode) == "57600,n,8,1" ? 57600 : 115200);
    }
}

TEST(Win32HostSystem, TheDriverVersionIsQueriedOnceAndThenKept) {
    kx::HostSystem& host = kx::platformHostSystem();
    char first[256] = {};
    host.graphicsDriverVersion(first, sizeof first);
    ASSERT_NE(first[0], '\0') << "WMI gave no driver version";
    const std::uint32_t queries = kx::wmiQueriesRun();
    EXPECT_EQ(queries, 1u);
    for (int i = 0; i < 3; ++i) {
        char again[256] = {};
        host.graphicsDriverVersion(again, sizeof again);
        EXPECT_STREQ(again, first);
    }
    EXPECT_EQ(kx::wmiQueriesRun(), queries);
}

}  // namespace
