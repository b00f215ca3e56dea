// kxsim's engine on a real pseudo-terminal: the line is raw and outlives the
// host's end, commands steer it, and "end" takes the device away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/kxsim/command_arguments.h"
#include "tools/kxsim/device_end.h"
#include "tools/kxsim/engine.h"

namespace kxsim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int openHostEnd(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Reads from `fd` until `count` bytes came, the line hung up or `timeout` passed.
Bytes readBytes(int fd, std::size_t count, std::chrono::milliseconds timeout, bool* hungUp = nullptr) {
    Bytes bytes;
    const auto deadline = Clock::now() + timeout;
    while (bytes.size() < count && Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 10) <= 0) continue;
        std::uint8_t buffer[512];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        } else if (n == 0 || errno != EAGAIN) {
            if (hungUp) *hungUp = true;
            break;
        }
    }
    return bytes;
}

TEST(DeviceEnd, PtyIsRawBothWaysAndSurvivesTheHostClosingIt) {
    DeviceEnd device;
    std::string error;
    ASSERT_TRUE(device.openPty(error)) << error;
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);  // CR, ^C, ^S, DEL, ... among them

    for (int round = 0; round < 2; ++round) {  // the second time after the host closed its end
        SCOPED_TRACE(round);
        const int host = openHostEnd(device.hostPath());
        ASSERT_GE(host, 0);
        ASSERT_EQ(::write(device.fd(), all.data(), all.size()), 256);
        EXPECT_EQ(readBytes(host, 256, 10s), all);
        ASSERT_EQ(::write(host, all.data(), all.size()), 256);
        EXPECT_EQ(readBytes(device.fd(), 256, 10s), all);
        // No echo: nothing comes back to either side.
        EXPECT_TRUE(readBytes(host, 1, 50ms).empty());
        EXPECT_TRUE(readBytes(device.fd(), 1, 50ms).empty());
        ::close(host);
    }
}

// A model that says what it is told to ("say 01 02") and keeps what the host sent.
class ParrotModel final : public DeviceModel {
public:
    void onHostBytes(const std::uint8_t* data, std::size_t size, double, Bytes&) override {
        std::lock_guard lock(mutex);
        received.insert(received.end(), data, data + size);
    }
    void tick(double, Bytes&) override {}
    bool command(const std::string& name, const std::vector<std::string>& args, double, Bytes& out) override {
        if (name != "say") return false;
        const auto bytes = parseHexBytes(args);
        if (bytes) out.insert(out.end(), bytes->begin(), bytes->end());
        return bytes.has_value();
    }
    std::mutex mutex;
    Bytes received;
};

class EngineOnPty : public ::testing::Test {
protected:
    void start(EngineConfig config = {}) {
        std::string error;
        ASSERT_TRUE(device.openPty(error)) << error;
        host = openHostEnd(device.hostPath());
        ASSERT_GE(host, 0);
        int control[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control), 0);
        controlFd = control[0];
        config.controlFd = control[1];
        engineControlFd = control[1];
        engine.emplace(device, model, std::move(config), [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            changed.notify_all();
        });
        runner = std::thread([this] { exitCode = engine->run(); });
    }
    void TearDown() override {
        if (controlFd >= 0) ::close(controlFd);  // end of input stops the engine
        if (runner.joinable()) runner.join();
        if (engineControlFd >= 0) ::close(engineControlFd);
        if (host >= 0) ::close(host);
    }
    void send(const std::string& text) {
        const std::string line = text + "\n";
        ASSERT_EQ(::send(controlFd, line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
    }
    bool waitForLine(const std::string& line) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s,
                                [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
    }

    DeviceEnd device;
    ParrotModel model;
    std::optional<Engine> engine;
    std::thread runner;
    int exitCode = -1;
    int host = -1;
    int controlFd = -1;
    int engineControlFd = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

TEST_F(EngineOnPty, HostBytesReachTheModelAndAreLogged) {
    EngineConfig config;
    config.logHostBytes = true;
    ASSERT_NO_FATAL_FAILURE(start(config));
    const std::uint8_t bytes[] = {0xA0, 0x86, 0x0C};
    ASSERT_EQ(::write(host, bytes, 3), 3);
    ASSERT_TRUE(waitForLine("rx a0 86 0c"));
    // The line is printed just before the model takes the bytes.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Bytes received;
    do {
        {
            std::lock_guard lock(model.mutex);
            received = model.received;
        }
        if (received.size() >= 3) break;
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(received, (Bytes{0xA0, 0x86, 0x0C}));
}

TEST_F(EngineOnPty, CommandsAreAcknowledgedOrRejected) {
    ASSERT_NO_FATAL_FAILURE(start());
    send("say 01; fly away; garbage x");
    ASSERT_TRUE(waitForLine("command: say 01"));
    EXPECT_TRUE(waitForLine("unknown command: fly away"));
    EXPECT_TRUE(waitForLine("bad command: garbage x"));
    EXPECT_EQ(readBytes(host, 1, 10s), Bytes{0x01});
}

TEST_F(EngineOnPty, PausedOutputIsLostNotDelayed) {
    ASSERT_NO_FATAL_FAILURE(start());
    send("say 01; pause; say 02; bytes 03; garbage 5; resume; say 04");
    ASSERT_TRUE(waitForLine("command: say 04"));
    EXPECT_EQ(readBytes(host, 2, 10s), (Bytes{0x01, 0x04}));
    EXPECT_TRUE(readBytes(host, 1, 50ms).empty());
}

TEST_F(EngineOnPty, LatencyHoldsEachByteBackInOrder) {
    EngineConfig config;
    config.latency = 0.5;
    ASSERT_NO_FATAL_FAILURE(start(config));
    send("say 01 02; say 03");
    ASSERT_TRUE(waitForLine("command: say 03"));
    // Nothing can be there before its time, however loaded the machine.
    EXPECT_TRUE(readBytes(host, 1, 100ms).empty());
    EXPECT_EQ(readBytes(host, 3, 10s), (Bytes{0x01, 0x02, 0x03}));
}

TEST_F(EngineOnPty, GarbageIsTheNumberOfBytesAskedFor) {
    ASSERT_NO_FATAL_FAILURE(start());
    send("garbage 300; say ee");
    const Bytes bytes = readBytes(host, 301, 10s);
    ASSERT_EQ(bytes.size(), 301u);
    EXPECT_EQ(bytes.back(), 0xEE);
    EXPECT_TRUE(readBytes(host, 1, 50ms).empty());
}

TEST_F(EngineOnPty, EndHangsUpTheHostAndStopsTheEngine) {
    ASSERT_NO_FATAL_FAILURE(start());
    send("end");
    bool hungUp = false;
    readBytes(host, 1, 10s, &hungUp);
    EXPECT_TRUE(hungUp);
    runner.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(waitForLine("device closed"));
}

TEST_F(EngineOnPty, EndWithStayKeepsTakingCommands) {
    EngineConfig config;
    config.stay = true;
    ASSERT_NO_FATAL_FAILURE(start(config));
    send("end; say 01");
    ASSERT_TRUE(waitForLine("command: say 01"));
    send("quit");
    runner.join();
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
}  // namespace kxsim
