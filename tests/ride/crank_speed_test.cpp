// Speed from crank counter steps, the gyro bike's synthetic counter, and the
// decay of the speed between records.
#include "ride/crank_speed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ride/ride_state.h"

using namespace kx;

namespace {

enum class Link { Tilde, Command, WirelessTypeOne, WirelessTypeThree };

class CrankSpeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetRideState(ride);  // restarts asked for by earlier tests count as seen
        std::memset(&s, 0, sizeof s);
    }

    void selectLink(Link link) {
        rule.sevenBit = link == Link::Tilde;
        rule.forwardOnly = link == Link::Command || link == Link::WirelessTypeThree;
    }
    void counterSpeed(BikeState& state, std::int32_t n, float t) {
        kx::counterSpeed(ride, rule, state, n, t);
    }
    void syntheticCounter(BikeState& state, float t) { kx::syntheticCounter(ride, state, t); }
    void decaySpeed(BikeState& state, float t) { kx::decaySpeed(ride, state, t); }

    RideState ride;
    CounterRule rule;
    BikeState s{};
};

struct StepCase {
    std::string name;
    Link link;
    std::int32_t first;
    std::int32_t second;
    float interval;
    float speed;
    std::int32_t previousAfter;
};

class CounterSteps : public CrankSpeedTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(CounterSteps, StepOverTimeGivesTheSpeedByTheCounterRuleOfTheLink) {
    const StepCase& c = GetParam();
    selectLink(c.link);
    counterSpeed(s, c.first, 1.0f);
    EXPECT_EQ(s.speed, 0.0f);  // the first value only seeds
    counterSpeed(s, c.second, 1.0f + c.interval);
    EXPECT_NEAR(s.speed, c.speed, 1e-3f);
    EXPECT_EQ(ride.previousCount, c.previousAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CounterSteps,
    ::testing::Values(
        StepCase{"OneRevolution", Link::WirelessTypeOne, 0, 8, 0.5f, 12.924f, 8},
        // 7-bit counter; a step backwards is standstill, and the memory follows it.
        StepCase{"TildeWrapsAt128", Link::Tilde, 120, 4, 0.5f, 19.386f, 4},
        StepCase{"TildeWrapOfOne", Link::Tilde, 127, 0, 0.5f, 1.6155f, 0},
        StepCase{"TildeBackwardStandsStill", Link::Tilde, 10, 8, 0.5f, 0.0f, 8},
        StepCase{"TildeLongBackwardIsAWrap", Link::Tilde, 70, 0, 0.5f, 93.699f, 0},
        StepCase{"TildeBackwardThroughZero", Link::Tilde, 0, 127, 0.5f, 0.0f, 127},
        StepCase{"TildeLongForwardIsBackwardTheShortWay", Link::Tilde, 0, 70, 0.5f, 0.0f, 70},
        StepCase{"TildeLongestForward", Link::Tilde, 0, 63, 0.5f, 101.7765f, 63},
        // 8-bit counter both ways, the shorter way round.
        StepCase{"BothWaysWrapForward", Link::WirelessTypeOne, 250, 5, 0.5f, 17.7705f, 5},
        StepCase{"BothWaysWrapBackward", Link::WirelessTypeOne, 5, 250, 0.5f, -17.7705f, 250},
        StepCase{"BothWaysHalfRoundIsForward", Link::WirelessTypeOne, 0, 128, 0.5f, 206.784f, 128},
        StepCase{"BothWaysPastHalfIsBackward", Link::WirelessTypeOne, 0, 129, 0.5f, -205.1685f, 129},
        // 8-bit counter forward only.
        StepCase{"CommandBikeBackIsNearlyARound", Link::Command, 5, 3, 0.5f, 410.337f, 3},
        StepCase{"CommandBikeForward", Link::Command, 3, 5, 0.5f, 3.231f, 5},
        StepCase{"TypeThreeWirelessForwardOnly", Link::WirelessTypeThree, 5, 3, 0.5f, 410.337f, 3}),
    [](const auto& info) { return info.param.name; });

TEST_F(CrankSpeedTest, StepsWithinTenMillisecondsKeepTheSpeedButMoveTheMemory) {
    selectLink(Link::WirelessTypeOne);
    counterSpeed(s, 0, 1.0f);
    counterSpeed(s, 8, 1.5f);
    ASSERT_NEAR(s.speed, 12.924f, 1e-3f);
    counterSpeed(s, 9, 1.505f);
    counterSpeed(s, 10, 1.509f);
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);
    EXPECT_EQ(ride.previousCount, 10);
    EXPECT_FLOAT_EQ(ride.lastCountTime, 1.509f);
}

TEST_F(CrankSpeedTest, ZeroStepLeavesSpeedAndMemoryAlone) {
    selectLink(Link::WirelessTypeOne);
    counterSpeed(s, 0, 1.0f);
    counterSpeed(s, 8, 1.5f);
    counterSpeed(s, 8, 5.0f);  // long without progress: not a standstill for this bike
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);
    EXPECT_FLOAT_EQ(ride.lastCountTime, 1.5f);
}

TEST_F(CrankSpeedTest, TypeThreeBikeStopsAfterOneSecondWithoutProgress) {
    selectLink(Link::Command);
    counterSpeed(s, 5, 1.0f);
    counterSpeed(s, 13, 1.5f);
    ASSERT_NEAR(s.speed, 12.924f, 1e-3f);
    counterSpeed(s, 13, 2.4f);  // 0.9 s
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);
    EXPECT_FLOAT_EQ(ride.lastCountTime, 1.5f);
    counterSpeed(s, 13, 2.6f);  // 1.1 s
    EXPECT_EQ(s.speed, 0.0f);
    EXPECT_FLOAT_EQ(ride.lastCountTime, 2.6f);  // and the time moves on each time
    counterSpeed(s, 13, 3.7f);
    EXPECT_FLOAT_EQ(ride.lastCountTime, 3.7f);
    counterSpeed(s, 21, 4.2f);
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);
}

TEST_F(CrankSpeedTest, NewConnectionContinuesFromThePreviousCounter) {
    selectLink(Link::Tilde);
    counterSpeed(s, 10, 1.0f);
    BikeState fresh{};
    counterSpeed(fresh, 18, 1.5f);  // not seeding again: speed from the old memory
    EXPECT_NEAR(fresh.speed, 12.924f, 1e-3f);
}

// ---- synthetic counter ----

TEST_F(CrankSpeedTest, GyroSpeedIsIntegratedIntoTheCounter) {
    s.speed = 6.462f;           // one revolution per second
    syntheticCounter(s, 1.0f);  // ride.lastCountTime 0: nothing to integrate yet
    EXPECT_EQ(ride.syntheticCount, 0.0f);
    EXPECT_FLOAT_EQ(ride.lastCountTime, 1.0f);
    for (int i = 1; i <= 10; ++i) {
        syntheticCounter(s, 1.0f + 0.1f * static_cast<float>(i));
        EXPECT_NEAR(ride.syntheticCount, 0.8f * static_cast<float>(i), 1e-3f);
        EXPECT_EQ(s.crankCount, static_cast<std::int32_t>(ride.syntheticCount));  // truncated: 0.8 shows 0
    }
}

struct WrapCase {
    std::string name;
    float before;
    float speed;
    float syntheticAfter;
    std::int32_t crankCount;
};

class SyntheticWrap : public CrankSpeedTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(SyntheticWrap, StaysWithinZeroTo256) {
    const WrapCase& c = GetParam();
    ride.syntheticCount = c.before;
    ride.lastCountTime = 1.0f;
    s.speed = c.speed;
    syntheticCounter(s, 1.1f);
    EXPECT_NEAR(ride.syntheticCount, c.syntheticAfter, 1e-3f);
    EXPECT_EQ(s.crankCount, c.crankCount);
}

INSTANTIATE_TEST_SUITE_P(Wraps, SyntheticWrap,
                         ::testing::Values(WrapCase{"Above256", 255.5f, 6.462f, 0.3f, 0},
                                           WrapCase{"BelowZero", 0.3f, -6.462f, 255.5f, 255},
                                           WrapCase{"BackwardWithinRange", 10.0f, -6.462f, 9.2f, 9}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CrankSpeedTest, SyntheticCounterStaysInRangeAfterAnyGap) {
    // A gap of many wraps (a paused stream, a jumping host clock).
    ride.lastCountTime = 1.0f;
    s.speed = 6.462f;
    syntheticCounter(s, 1001.05f);  // 8000.4 counts
    EXPECT_GE(ride.syntheticCount, 0.0f);
    EXPECT_LE(ride.syntheticCount, 256.0f);
    EXPECT_NEAR(ride.syntheticCount, 64.4f, 0.05f);
    s.speed = -6.462f;
    syntheticCounter(s, 3001.05f);
    EXPECT_GE(s.crankCount, 0);
    EXPECT_LE(s.crankCount, 256);
}

// ---- decay ----

TEST_F(CrankSpeedTest, SpeedDecaysAsOneOverTheTimeSinceTheLastStep) {
    ride.lastCountTime = 10.0f;
    s.speed = 6.462f;         // one step every 0.125 s
    decaySpeed(s, 10.1255f);  // within the step time and its margin
    EXPECT_FLOAT_EQ(s.speed, 6.462f);
    decaySpeed(s, 10.25f);
    EXPECT_NEAR(s.speed, 3.231f, 1e-4f);
    decaySpeed(s, 10.5f);
    EXPECT_NEAR(s.speed, 1.6155f, 1e-4f);
}

TEST_F(CrankSpeedTest, DecayKeepsTheSignAndStopsAtOneHundredth) {
    ride.lastCountTime = 10.0f;
    s.speed = -6.462f;
    decaySpeed(s, 10.25f);
    EXPECT_NEAR(s.speed, -3.231f, 1e-4f);

    for (float speed : {0.01f, -0.01f, 0.005f, 0.0f}) {
        s.speed = speed;
        decaySpeed(s, 1000.0f);
        EXPECT_EQ(s.speed, speed);
    }
}

}  // namespace
