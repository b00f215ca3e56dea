// A ride that loses its port and gets it back, end to end through the exports
// with kxsim on ptys: a background release and resume in each state of the
// wireless link, a resume that finds no port, a device that goes away and
// comes back under the same KX_PORTS entry (a symlink to the current pty),
// and reprogramming asked of a bike that takes no firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/pluggable_device.h"
#include "tests/integration/support/ride_loop.h"
#include "tests/integration/support/simulator_process.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;

// The library's diagnostic lines, as a host's handler gets them.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;

    static void handle(const char* line, void* user) {
        auto* self = static_cast<Lines*>(user);
        std::lock_guard lock(self->mutex);
        self->lines.emplace_back(line);
    }
    int count(const std::string& prefix) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    std::string text() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const std::string& l : lines) all += l;
        return all;
    }
};

const BikeAddress kBike = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};

// The device is reached through a symlink that KX_PORTS names, so that a
// simulator started later on another pty is the same entry coming back.
class Reconnection : public ::testing::Test {
public:  // the cases' lambdas reach the fixture through a reference
    void SetUp() override {
        KXInit();
        KXSetDiagnosticHandler(Lines::handle, &diagnostics);
    }
    void TearDown() override {
        KXCloseBike();
        KXSetDiagnosticHandler(nullptr, nullptr);
    }

    void plugIn(std::vector<std::string> args) {
        ASSERT_TRUE(device.plugIn(std::move(args))) << sim->transcript();
    }
    void pullOut() { device.pullOut(); }
    // The simulator's lines from `from` on that record something the host sent.
    int hostLinesSince(std::size_t from) const {
        int n = 0;
        const std::vector<std::string> lines = sim->lines();
        for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].rfind("host: ", 0) == 0;
        return n;
    }

    void startRide(std::vector<std::string> args, std::int32_t kind) {
        ASSERT_NO_FATAL_FAILURE(plugIn(std::move(args)));
        KXConnectBike(&state, nullptr, 1, 1, 1);
        ASSERT_EQ(state.linkKind, kind) << sim->transcript();
    }

    bool frameUntil(const std::function<bool(const BikeState&)>& done,
                    std::chrono::milliseconds timeout = 20s) {
        return rideUntil(state, clock, done, timeout);
    }
    bool recordsFlow() {
        const auto records = collectRecords(state, clock, 5, 10s);
        return records.size() == 5;
    }
    bool streamingFromTheBike() {
        return frameUntil([](const BikeState& s) {
            return s.connected == 1 && std::equal(kBike.bytes, kBike.bytes + 6, s.identity);
        });
    }
    // Frames for a while without a record being asked for: connected must stay 0.
    bool staysDisconnected(std::chrono::milliseconds span) {
        return !frameUntil([](const BikeState& s) { return s.connected != 0; }, span);
    }

    PluggableDevice device{"kx-reconnect"};
    std::optional<SimulatorProcess>& sim = device.sim;
    BikeState state{};
    HostClock clock;
    Lines diagnostics;
};

// Released and resumed at each point of the wireless bring-up and ride: no
// message goes out while released, and after the resume the link starts
// again and the same bike streams within a normal bring-up.
TEST_F(Reconnection, WirelessLinkStartsAgainAfterAResumeInEachState) {
    struct Case {
        const char* name;
        std::function<bool(Reconnection&)> reach;  // reaches the state to release in
    };
    const auto untilLine = [](const char* fragment) {
        return [fragment](Reconnection& t) { return t.sim->waitForLine(fragment, 10s).has_value(); };
    };
    const Case cases[] = {
        {"Starting", [](Reconnection&) { return true; }},
        {"Scanning", untilLine("host: gap_discover 1")},
        {"Connecting", untilLine("host: gap_connect_direct")},
        {"Streaming", [](Reconnection& t) { return t.streamingFromTheBike() && t.recordsFlow(); }},
        {"Idle",
         [](Reconnection& t) {
             // The bike drops the link; no frame runs, so nothing restarts it.
             if (!t.streamingFromTheBike() || !t.sim->runCommand("disconnect")) return false;
             return t.sim->waitForLine("disconnect", 5s).has_value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startRide({"ble", "--bike", "type=1,version=9"}, BleDongle));
        ASSERT_TRUE(c.reach(*this)) << sim->transcript();
        PS4SetBackground(1);
        ASSERT_TRUE(frameUntil([&](const BikeState&) { return diagnostics.count("Y1") > 0; }, 5s));
        // What the host sent before the release may still be on its way.
        const auto settled = sim->linesAfterHostInput();
        ASSERT_TRUE(settled) << sim->transcript();
        const std::size_t released = *settled;
        // The host keeps calling while in background; nothing reaches the dongle.
        EXPECT_TRUE(staysDisconnected(300ms));
        EXPECT_EQ(hostLinesSince(released), 0) << sim->transcript();

        PS4SetBackground(0);
        // From scratch: the start chain's first message, then the same bike.
        ASSERT_TRUE(sim->waitForLine("host: connection_disconnect 0", 10s, released)) << sim->transcript();
        EXPECT_TRUE(streamingFromTheBike()) << sim->transcript();
        EXPECT_TRUE(recordsFlow());
        KXCloseBike();
        pullOut();
        diagnostics.lines.clear();
    }
}

// Pulled out mid-ride and plugged in again: a few failed reads, one line
// each, then connected 0 and quiet discovery until the device is back, when
// the ride resumes by itself.
TEST_F(Reconnection, DeviceThatGoesAwayAndComesBackResumesTheRide) {
    struct Case {
        std::vector<std::string> args;
        std::int32_t kind;
    };
    const Case cases[] = {
        {{"tilde", "--cadence", "60"}, TildeSerial},
        {{"command", "--cadence", "60"}, CommandSerial},
        {{"ble", "--bike", "type=1,version=9"}, BleDongle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ASSERT_NO_FATAL_FAILURE(startRide(c.args, c.kind));
        ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 1; })) << sim->transcript();
        ASSERT_TRUE(recordsFlow());

        pullOut();
        ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 0; }, 10s))
            << diagnostics.text();
        EXPECT_TRUE(staysDisconnected(2500ms));  // two or three discoveries
        EXPECT_EQ(diagnostics.count("Y3"), 3) << diagnostics.text();
        EXPECT_EQ(diagnostics.count("Y1"), 1) << diagnostics.text();
        EXPECT_LE(diagnostics.count("Y5"), 1) << diagnostics.text();

        ASSERT_NO_FATAL_FAILURE(plugIn(c.args));
        EXPECT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 1; })) << diagnostics.text();
        EXPECT_TRUE(recordsFlow()) << diagnostics.text();
        EXPECT_EQ(diagnostics.count("Y3"), 3) << diagnostics.text();
        KXCloseBike();
        pullOut();
        diagnostics.lines.clear();
    }
}

// A resume that finds no port leaves the bike disconnected until the port is
// there again; the ride then goes on as after a normal resume.
TEST_F(Reconnection, ResumeWithoutThePortWaitsForItQuietly) {
    for (const bool wireless : {false, true}) {
        SCOPED_TRACE(wireless ? "ble" : "tilde");
        const std::vector<std::string> args =
            wireless ? std::vector<std::string>{"ble", "--bike", "type=1,version=9"}
                     : std::vector<std::string>{"tilde", "--cadence", "60"};
        ASSERT_NO_FATAL_FAILURE(startRide(args, wireless ? BleDongle : TildeSerial));
        ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 1; })) << sim->transcript();
        PS4SetBackground(1);
        ASSERT_TRUE(frameUntil([&](const BikeState&) { return diagnostics.count("Y1") > 0; }, 5s));
        pullOut();
        PS4SetBackground(0);
        ASSERT_TRUE(frameUntil([&](const BikeState&) { return diagnostics.count("Z5!") > 0; }, 5s));
        EXPECT_TRUE(staysDisconnected(2500ms));
        EXPECT_LE(diagnostics.count("Y5"), 1) << diagnostics.text();

        ASSERT_NO_FATAL_FAILURE(plugIn(args));
        EXPECT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 1; })) << diagnostics.text();
        EXPECT_TRUE(recordsFlow());
        KXCloseBike();
        pullOut();
        diagnostics.lines.clear();
    }
}

// Reprogramming asked of a wired bike, or with no connection: one line, and
// the ride goes on as before.
TEST_F(Reconnection, ReprogrammingWithoutAWirelessBikeChangesNothing) {
    const std::filesystem::path image = device.directory() / "image.bin";
    std::ofstream(image, std::ios::binary) << std::string(64, '\x5A');
    KXReprogramBike(image.string().c_str());
    EXPECT_EQ(diagnostics.text(), "Firmware not loaded: no wireless bike connected\n");

    struct Case {
        std::vector<std::string> args;
        std::int32_t kind;
    };
    for (const Case& c : {Case{{"tilde", "--cadence", "60"}, TildeSerial},
                          Case{{"command", "--cadence", "60"}, CommandSerial}}) {
        SCOPED_TRACE(c.args[0]);
        ASSERT_NO_FATAL_FAILURE(startRide(c.args, c.kind));
        ASSERT_TRUE(recordsFlow());
        diagnostics.lines.clear();
        KXReprogramBike(image.string().c_str());
        EXPECT_EQ(diagnostics.text(), "Firmware not loaded: no wireless bike connected\n");
        const auto records = collectRecords(state, clock, 60, 10s);
        ASSERT_EQ(records.size(), 60u);
        EXPECT_NE(records.front().state.crankCount, records.back().state.crankCount);  // still decoded
        EXPECT_EQ(records.back().state.connected, 1);
        EXPECT_EQ(records.back().state.updateProgress, 0.0f);
        KXCloseBike();
        pullOut();
    }
}

}  // namespace
}  // namespace kxtest
