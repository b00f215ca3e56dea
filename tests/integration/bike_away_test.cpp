// While the bike is away (the port released for background, or the adapter
// pulled out), end to end through the exports with kxsim on ptys: the speed
// is 0 from the call that shows `connected` 0, the calls that show the bike
// leave and come back return 1, and the ride goes on once it is back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/pluggable_device.h"
#include "tests/integration/support/ride_loop.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Away { Background, PulledOut };

struct AwayCase {
    const char* name;
    std::vector<std::string> args;  // 90 rpm
    std::int32_t kind;
    Away away;
};

class BikeAway : public ::testing::TestWithParam<AwayCase> {
protected:
    void SetUp() override { KXInit(); }
    void TearDown() override {
        KXCloseBike();
        device.pullOut();
    }

    struct Call {
        bool held = false;  // the condition held within the time limit
        KXBool result = 0;  // what the first call after which it held returned
        BikeState state{};
    };
    // Calls KXUpdateBike about every millisecond until `done` holds.
    template <class Done>
    Call callUntil(Done done, std::chrono::milliseconds limit = 20s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const KXBool r = KXUpdateBike(&state, clock.now());
            if (done(state)) return {true, r, state};
            std::this_thread::sleep_for(1ms);
        }
        return {};
    }

    PluggableDevice device{"kx-away"};
    BikeState state{};
    HostClock clock;
};

TEST_P(BikeAway, NoSpeedWhileAwayAndTheComingAndGoingIsReported) {
    const AwayCase& c = GetParam();
    ASSERT_TRUE(device.plugIn(c.args));
    KXConnectBike(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, c.kind);
    const float riding = speedAtCadence(90);
    ASSERT_TRUE(
        callUntil([&](const BikeState& s) { return s.connected == 1 && s.speed > 0.5f * riding; }).held)
        << device.sim->transcript();

    if (c.away == Away::Background)
        PS4SetBackground(1);
    else
        device.pullOut();
    const Call left = callUntil([](const BikeState& s) { return s.connected == 0; });
    ASSERT_TRUE(left.held);
    EXPECT_EQ(left.result, 1);
    EXPECT_EQ(left.state.speed, 0.0f);
    // It stays so: no speed from before, none decaying, none left standing.
    const Call moved =
        callUntil([](const BikeState& s) { return s.speed != 0.0f || s.connected != 0; }, 1500ms);
    EXPECT_FALSE(moved.held) << moved.state.speed;

    if (c.away == Away::Background)
        PS4SetBackground(0);
    else
        ASSERT_TRUE(device.plugIn(c.args));
    const Call back = callUntil([](const BikeState& s) { return s.connected == 1; });
    ASSERT_TRUE(back.held);
    EXPECT_EQ(back.result, 1);
    // And the ride goes on. (A new simulator's bytes that waited in the pty
    // come in a burst, so how fast the speed rises depends on the machine's
    // load; the seeding itself is the ride tests' business.)
    EXPECT_TRUE(callUntil([&](const BikeState& s) { return s.speed > 0.8f * riding; }).held);
}

INSTANTIATE_TEST_SUITE_P(
    Links, BikeAway,
    ::testing::Values(
        AwayCase{"TildeInBackground", {"tilde", "--cadence", "90"}, TildeSerial, Away::Background},
        AwayCase{"TildePulledOut", {"tilde", "--cadence", "90"}, TildeSerial, Away::PulledOut},
        AwayCase{"CommandInBackground", {"command", "--cadence", "90"}, CommandSerial, Away::Background},
        AwayCase{"CommandPulledOut", {"command", "--cadence", "90"}, CommandSerial, Away::PulledOut},
        AwayCase{"WirelessInBackground", {"ble", "--bike", "type=3,cadence=90"}, BleDongle, Away::Background},
        AwayCase{"GyroBikePulledOut", {"ble", "--bike", "type=2,cadence=90"}, BleDongle, Away::PulledOut}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxtest
