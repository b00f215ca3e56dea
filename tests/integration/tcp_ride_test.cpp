// Rides over TCP: kxsim plays each link kind on a TCP port (a free one), the
// library reaches it through a "tcp://" entry in KX_PORTS, and everything a
// serial ride does works the same: records, commands, background release and
// resume (a new connection to the same port), a far end that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "KXPlugin.h"
#include "tests/integration/support/ride_fixture.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;

using TcpRide = RideTest;

bool riding(BikeState& state, const HostClock& clock) {
    return rideUntil(
        state, clock, [](const BikeState& s) { return s.connected == 1 && s.speed > 1.0f; }, 20s);
}

TEST_F(TcpRide, EachLinkKindRidesAndTakesCommands) {
    const struct {
        std::vector<std::string> args;
        std::int32_t kind;
        int resistance;  // -1: this bike takes no commands
    } cases[] = {
        {{"tilde", "--cadence", "60"}, TildeSerial, -1},
        {{"command", "--cadence", "60"}, CommandSerial, 9},
        {{"ble", "--bike", "type=3,cadence=60"}, BleDongle, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--tcp", "0"});
        ASSERT_NO_FATAL_FAILURE(startRide(args, c.kind));
        EXPECT_EQ(sim->hostPath().rfind("127.0.0.1:", 0), 0u) << sim->transcript();
        EXPECT_TRUE(riding(state, clock)) << sim->transcript();
        if (c.resistance >= 0) {
            KXSetResistance(static_cast<std::uint8_t>(c.resistance));
            EXPECT_TRUE(sim->waitForLine("host: resistance " + std::to_string(c.resistance), 10s))
                << sim->transcript();
        }
        KXCloseBike();
        EXPECT_TRUE(sim->waitForLine("host disconnected", 10s)) << sim->transcript();
        sim.reset();
    }
}

TEST_F(TcpRide, BackgroundReleasesTheConnectionAndResumeConnectsAgain) {
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde", "--cadence", "60", "--tcp", "0"}, TildeSerial));
    ASSERT_TRUE(riding(state, clock)) << sim->transcript();
    PS4SetBackground(1);
    ASSERT_TRUE(sim->waitForLine("host disconnected", 10s)) << sim->transcript();
    const std::size_t mark = sim->lineCount();
    PS4SetBackground(0);
    ASSERT_TRUE(sim->waitForLine("host connected", 10s, mark)) << sim->transcript();
    const std::int32_t before = state.crankCount;
    EXPECT_TRUE(rideUntil(
        state, clock, [&](const BikeState& s) { return s.crankCount != before; }, 20s));
}

TEST_F(TcpRide, CommandBikeWithoutHeartbeatShowsNoHeartRate) {
    // The library meets the bike in the middle of its ride, button 0 held:
    // what the bike sent before the connection is lost (once a command is
    // acknowledged it has powered up), but it greets the new host with its
    // buttons. No heart beat comes at all.
    sim.emplace(std::vector<std::string>{"command", "--cadence", "60", "--tcp", "0"});
    ASSERT_TRUE(sim->started()) << sim->transcript();
    ASSERT_TRUE(sim->runCommand("buttons 0"));
    KXInit();
    KXConnectBike(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, CommandSerial) << sim->transcript();
    ASSERT_TRUE(riding(state, clock)) << sim->transcript();
    EXPECT_EQ(state.button0, 1);
    float highest = 0.0f;
    int records = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        records += KXUpdateBike(&state, clock.now());
        highest = std::max(highest, state.heartRate);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(records, 10);
    EXPECT_EQ(highest, 0.0f);
}

TEST_F(TcpRide, CloseWhileTheReaderWaitsOnASilentConnection) {
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde", "--tcp", "0", "--paused"}, TildeSerial));
    // Nothing arrives, so the reader waits in its read with no time-out: the
    // close has to wake it.
    std::this_thread::sleep_for(100ms);
    KXCloseBike();
    EXPECT_TRUE(sim->waitForLine("host disconnected", 10s)) << sim->transcript();
}

TEST_F(TcpRide, AFarEndThatGoesAwayEndsTheRecords) {
    ASSERT_NO_FATAL_FAILURE(startRide({"command", "--cadence", "60", "--tcp", "0", "--stay"}, CommandSerial));
    ASSERT_TRUE(riding(state, clock)) << sim->transcript();
    ASSERT_TRUE(sim->runCommand("end"));
    // Once the records taken before the end are used up, none come.
    rideUntil(
        state, clock, [](const BikeState&) { return false; }, 300ms);
    int records = 0;
    const auto end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < end) {
        records += KXUpdateBike(&state, clock.now());
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(records, 0);
}

}  // namespace
}  // namespace kxtest
