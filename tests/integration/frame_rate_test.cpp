// A host that draws fewer frames than the bike sends records, end to end
// with kxsim on ptys: at 45 frames a second against 50 records a second
// (a headset game in reprojection), every call shows the newest state, so
// presses reach the host as soon on the last second of the ride as on the
// first, the counter follows every count the bike made, and a stop arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/ride_fixture.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct FrameRateCase {
    const char* name;
    std::vector<std::string> args;  // 50 records a second
    std::int32_t kind;
    float countsPerSecond;  // eighths of a revolution
    int counterRange;       // 128 (tilde) or 256
    std::chrono::seconds ride;
};

class FrameRate : public RideTest, public ::testing::WithParamInterface<FrameRateCase> {
protected:
    // One frame of a 45 fps host: waits for the frame's tick (never catching
    // up in a burst after a stall) and calls KXUpdateBike.
    void frame() {
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 45));
        tick_ += period;
        if (Clock::now() > tick_ + period) tick_ = Clock::now();
        std::this_thread::sleep_until(tick_);
        KXUpdateBike(&state, clock.now());
        const int step = (state.crankCount - lastCount_ + GetParam().counterRange) % GetParam().counterRange;
        counts_ += step;
        lastCount_ = state.crankCount;
    }
    // Frames until `done` holds or `limit` passes; the time it took, in s.
    template <class Done>
    double framesUntil(Done done, std::chrono::milliseconds limit) {
        const auto start = Clock::now();
        while (!done(state) && Clock::now() - start < limit) frame();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    Clock::time_point tick_ = Clock::now();
    int lastCount_ = 0;
    long counts_ = 0;
};

TEST_P(FrameRate, AHostAt45FramesKeepsUpWithABikeAt50Records) {
    const FrameRateCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startRide(c.args, c.kind));
    ASSERT_GT(framesUntil([](const BikeState& s) { return s.connected == 1 && s.speed > 0.0f; }, 20s), 0.0);
    ASSERT_EQ(state.connected, 1) << sim->transcript();

    // A press and a release every second, each timed from the simulator's
    // acknowledgement to the first frame that shows it.
    lastCount_ = state.crankCount;
    counts_ = 0;
    const float rideStart = clock.now();
    std::vector<double> pressLate, releaseLate;
    const auto end = Clock::now() + c.ride;
    while (Clock::now() < end) {
        ASSERT_TRUE(sim->runCommand("buttons 0"));
        pressLate.push_back(framesUntil([](const BikeState& s) { return s.button0 == 1; }, 5s));
        framesUntil([](const BikeState&) { return false; }, 400ms);
        ASSERT_TRUE(sim->runCommand("buttons"));
        releaseLate.push_back(framesUntil([](const BikeState& s) { return s.button0 == 0; }, 5s));
        framesUntil([](const BikeState&) { return false; }, 400ms);
    }
    const float rideTime = clock.now() - rideStart;

    // Bounded, not growing: a backlog would add a tenth of a second every
    // second. Generous for a loaded machine: a stalled frame costs once.
    const auto text = [](const std::vector<double>& v) { return testing::PrintToString(v); };
    EXPECT_LT(*std::max_element(pressLate.begin(), pressLate.end()), 0.6) << text(pressLate);
    EXPECT_LT(*std::max_element(releaseLate.begin(), releaseLate.end()), 0.6) << text(releaseLate);
    // Every count the bike made reached the host (a host behind by a tenth
    // of the records would count a tenth less).
    EXPECT_NEAR(static_cast<float>(counts_) / rideTime, c.countsPerSecond, 0.03f * c.countsPerSecond)
        << counts_ << " counts in " << rideTime << " s";

    ASSERT_TRUE(sim->runCommand("cadence 0"));
    EXPECT_LT(framesUntil([](const BikeState& s) { return s.speed < 1.0f; }, 10s), 5.0) << state.speed;
}

INSTANTIATE_TEST_SUITE_P(
    Links, FrameRate,
    ::testing::Values(
        FrameRateCase{"Tilde", {"tilde", "--rate", "50", "--cadence", "90"}, TildeSerial, 12.0f, 128, 20s},
        FrameRateCase{"Wireless", {"ble", "--bike", "type=1,rate=50,cadence=90"}, BleDongle, 12.0f, 256, 20s},
        // One counter message per count: 375 rpm is 50 records a second.
        FrameRateCase{
            "Command", {"command", "--cadence", "375", "--handshake", "0"}, CommandSerial, 50.0f, 256, 10s}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxtest
