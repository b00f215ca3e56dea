// KXResetMotion, KXSetTurnSettleTime, KXResetSpeed and KXInit's motion reset.
#include "motion/motion_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KXPlugin.h"
#include "ride/ride_state.h"

using namespace kx;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void scrambleMotionState() {
    for (SpringFollower* f : {&turnFollower, &yawRateFollower, &pedalSpeedFollower, &speedFollower,
                              &pitchFollower, &rollFollower})
        *f = SpringFollower{3.0f, 1.0f, 2.0f, -4.0f};
    directionRamp = -0.25f;
    directionRampRate = 9.0f;
    wasSurfaceMode = true;
    lastPositionX = 1.0f;
    lastPositionY = 2.0f;
    lastPositionZ = 3.0f;
}

void expectRestingFollower(const SpringFollower& f, float stiffness, float damping, const char* name) {
    EXPECT_EQ(f.position, 0.0f) << name;
    EXPECT_EQ(f.velocity, 0.0f) << name;
    EXPECT_EQ(f.stiffness, stiffness) << name;
    EXPECT_FLOAT_EQ(f.damping, damping) << name;
}

void expectDefaultMotionState() {
    expectRestingFollower(turnFollower, 40.0f, 12.649111f, "turn");
    expectRestingFollower(yawRateFollower, 40.0f, 12.649111f, "yaw rate");
    expectRestingFollower(pedalSpeedFollower, 6.6666665f, 5.163978f, "pedal speed");
    expectRestingFollower(speedFollower, 40.0f, 12.649111f, "speed");
    expectRestingFollower(pitchFollower, 20.0f, 8.944272f, "pitch");
    expectRestingFollower(rollFollower, 20.0f, 8.944272f, "roll");
    EXPECT_EQ(directionRamp, 1.0f);
    EXPECT_EQ(directionRampRate, 1.0f);
    EXPECT_FALSE(wasSurfaceMode);
    EXPECT_EQ(lastPositionX, 0.0f);
    EXPECT_EQ(lastPositionY, 0.0f);
    EXPECT_EQ(lastPositionZ, 0.0f);
}

}  // namespace

TEST(ResetMotion, RestoresEveryVariableAndLeavesTheHeartRateFollowerAlone) {
    heartRateFollower = SpringFollower{72.0f, 200.0f, 28.284271f, 1.5f};
    scrambleMotionState();
    KXResetMotion();
    expectDefaultMotionState();
    EXPECT_EQ(heartRateFollower.position, 72.0f);
    EXPECT_EQ(heartRateFollower.velocity, 1.5f);
}

TEST(ResetMotion, InitResetsTheMotionState) {
    scrambleMotionState();
    KXSetTurnSettleTime(2.0f);
    KXInit();
    expectDefaultMotionState();
}

TEST(TurnSettleTime, SetsStiffnessTwentyOverTAndCriticalDamping) {
    struct Case {
        float seconds;
        float stiffness;
        float damping;
    } const cases[] = {
        {0.5f, 40.0f, 12.649111f},  // the reset tuning
        {2.0f, 10.0f, 6.324555f},  {1.0f, 20.0f, 8.944272f},
        {0.0f, 0.0f, 0.0f},  // the turn then follows the lean unsmoothed
        {-1.0f, 0.0f, 0.0f},       {kNaN, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        KXResetMotion();
        turnFollower.position = 0.25f;
        turnFollower.velocity = -1.0f;
        KXSetTurnSettleTime(c.seconds);
        EXPECT_EQ(turnFollower.stiffness, c.stiffness) << c.seconds;
        EXPECT_FLOAT_EQ(turnFollower.damping, c.damping) << c.seconds;
        EXPECT_EQ(turnFollower.position, 0.25f) << c.seconds;
        EXPECT_EQ(turnFollower.velocity, -1.0f) << c.seconds;
        EXPECT_EQ(yawRateFollower.stiffness, 40.0f) << "only the turn follower is retuned";
    }
}

TEST(TurnSettleTime, ZeroMakesTheNextTurnEqualItsTarget) {
    KXResetMotion();
    KXSetTurnSettleTime(0.0f);
    pedalSpeedFollower.position = 5.0f;  // riding: no slow-riding factor, no narrowing
    MotionInput in{};
    in.lean = 1.0f;
    in.leanGain = 0.1f;
    in.maxTurn = 1.0f;
    in.worldScale = 1.0f;
    in.speedFactor = 1.0f;
    in.deltaTime = 1.0f / 60.0f;
    MotionOutput out{};
    KXUpdateMotion(&in, &out);
    EXPECT_EQ(out.turn, out.turnInput);
    EXPECT_FLOAT_EQ(out.turn, 0.3f);
}

TEST(TurnSettleTime, IsUndoneByReset) {
    KXSetTurnSettleTime(2.0f);
    KXResetMotion();
    EXPECT_EQ(turnFollower.stiffness, 40.0f);
    EXPECT_FLOAT_EQ(turnFollower.damping, 12.649111f);
}

TEST(ResetSpeed, KeepsThePedalToSpeedRatio) {
    KXResetMotion();
    // Right after a reset the speed follower stands still: ratio 1.
    KXResetSpeed(5.0f);
    EXPECT_EQ(speedFollower.position, 5.0f);
    EXPECT_EQ(pedalSpeedFollower.position, 5.0f);

    speedFollower = SpringFollower{4.0f, 40.0f, 12.649111f, 3.0f};
    pedalSpeedFollower = SpringFollower{2.0f, 6.6666665f, 5.163978f, -1.0f};
    KXResetSpeed(8.0f);
    EXPECT_EQ(speedFollower.position, 8.0f);
    EXPECT_EQ(pedalSpeedFollower.position, 4.0f);
    EXPECT_EQ(speedFollower.velocity, 0.0f);
    EXPECT_EQ(pedalSpeedFollower.velocity, 0.0f);
    EXPECT_EQ(speedFollower.stiffness, 40.0f);
    EXPECT_EQ(pedalSpeedFollower.stiffness, 6.6666665f);

    // Ratio 0.5 still applies to a negative speed...
    KXResetSpeed(-3.0f);
    EXPECT_EQ(speedFollower.position, -3.0f);
    EXPECT_EQ(pedalSpeedFollower.position, -1.5f);
    // ...but a speed follower running backwards gives ratio 1 again.
    KXResetSpeed(6.0f);
    EXPECT_EQ(speedFollower.position, 6.0f);
    EXPECT_EQ(pedalSpeedFollower.position, 6.0f);
}
