// The motion state's reset values, the turn settle time and the speed jump,
// and the exports that apply them to the plugin's motion state.
#include "motion/motion_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KXPlugin.h"
#include "motion/motion_update.h"
#include "plugin/plugin.h"
#include "ride/ride_state.h"

using namespace kx;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void scramble(MotionState& m) {
    for (SpringFollower* f : {&m.turnFollower, &m.yawRateFollower, &m.pedalSpeedFollower, &m.speedFollower,
                              &m.pitchFollower, &m.rollFollower})
        *f = SpringFollower{3.0f, 1.0f, 2.0f, -4.0f};
    m.directionRamp = -0.25f;
    m.directionRampRate = 9.0f;
    m.wasSurfaceMode = true;
    m.lastPositionX = 1.0f;
    m.lastPositionY = 2.0f;
    m.lastPositionZ = 3.0f;
}

void expectRestingFollower(const SpringFollower& f, float stiffness, float damping, const char* name) {
    EXPECT_EQ(f.position, 0.0f) << name;
    EXPECT_EQ(f.velocity, 0.0f) << name;
    EXPECT_EQ(f.stiffness, stiffness) << name;
    EXPECT_FLOAT_EQ(f.damping, damping) << name;
}

void expectDefault(const MotionState& m) {
    expectRestingFollower(m.turnFollower, 40.0f, 12.649111f, "turn");
    expectRestingFollower(m.yawRateFollower, 40.0f, 12.649111f, "yaw rate");
    expectRestingFollower(m.pedalSpeedFollower, 6.6666665f, 5.163978f, "pedal speed");
    expectRestingFollower(m.speedFollower, 40.0f, 12.649111f, "speed");
    expectRestingFollower(m.pitchFollower, 20.0f, 8.944272f, "pitch");
    expectRestingFollower(m.rollFollower, 20.0f, 8.944272f, "roll");
    EXPECT_EQ(m.directionRamp, 1.0f);
    EXPECT_EQ(m.directionRampRate, 1.0f);
    EXPECT_FALSE(m.wasSurfaceMode);
    EXPECT_EQ(m.lastPositionX, 0.0f);
    EXPECT_EQ(m.lastPositionY, 0.0f);
    EXPECT_EQ(m.lastPositionZ, 0.0f);
}

}  // namespace

TEST(ResetMotion, AFreshStateHoldsTheResetValues) { expectDefault(MotionState{}); }

TEST(ResetMotion, RestoresEveryVariableAndLeavesTheHeartRateFollowerAlone) {
    plugin.ride.heartRateFollower = SpringFollower{72.0f, 200.0f, 28.284271f, 1.5f};
    scramble(plugin.motion);
    KXResetMotion();
    expectDefault(plugin.motion);
    EXPECT_EQ(plugin.ride.heartRateFollower.position, 72.0f);
    EXPECT_EQ(plugin.ride.heartRateFollower.velocity, 1.5f);
}

TEST(ResetMotion, InitResetsTheMotionState) {
    scramble(plugin.motion);
    KXSetTurnSettleTime(2.0f);
    KXInit();
    expectDefault(plugin.motion);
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
        MotionState motion;
        motion.turnFollower.position = 0.25f;
        motion.turnFollower.velocity = -1.0f;
        setTurnSettleTime(motion, c.seconds);
        EXPECT_EQ(motion.turnFollower.stiffness, c.stiffness) << c.seconds;
        EXPECT_FLOAT_EQ(motion.turnFollower.damping, c.damping) << c.seconds;
        EXPECT_EQ(motion.turnFollower.position, 0.25f) << c.seconds;
        EXPECT_EQ(motion.turnFollower.velocity, -1.0f) << c.seconds;
        EXPECT_EQ(motion.yawRateFollower.stiffness, 40.0f) << "only the turn follower is retuned";
    }
}

TEST(TurnSettleTime, ZeroMakesTheNextTurnEqualItsTarget) {
    MotionState motion;
    setTurnSettleTime(motion, 0.0f);
    motion.pedalSpeedFollower.position = 5.0f;  // riding: no slow-riding factor, no narrowing
    MotionInput in{};
    in.lean = 1.0f;
    in.leanGain = 0.1f;
    in.maxTurn = 1.0f;
    in.worldScale = 1.0f;
    in.speedFactor = 1.0f;
    in.deltaTime = 1.0f / 60.0f;
    MotionOutput out{};
    updateMotion(motion, in, false, out);
    EXPECT_EQ(out.turn, out.turnInput);
    EXPECT_FLOAT_EQ(out.turn, 0.3f);
}

TEST(MotionExports, ActOnThePluginsMotionStateUntilItsReset) {
    KXResetMotion();
    KXSetTurnSettleTime(2.0f);
    KXResetSpeed(5.0f);
    EXPECT_EQ(plugin.motion.turnFollower.stiffness, 10.0f);
    EXPECT_EQ(plugin.motion.speedFollower.position, 5.0f);
    KXResetMotion();
    EXPECT_EQ(plugin.motion.turnFollower.stiffness, 40.0f);
    EXPECT_FLOAT_EQ(plugin.motion.turnFollower.damping, 12.649111f);
    EXPECT_EQ(plugin.motion.speedFollower.position, 0.0f);
}

TEST(ResetSpeed, KeepsThePedalToSpeedRatio) {
    MotionState motion;
    SpringFollower& speedFollower = motion.speedFollower;
    SpringFollower& pedalSpeedFollower = motion.pedalSpeedFollower;
    // In a fresh state the speed follower stands still: ratio 1.
    resetSpeed(motion, 5.0f);
    EXPECT_EQ(speedFollower.position, 5.0f);
    EXPECT_EQ(pedalSpeedFollower.position, 5.0f);

    speedFollower = SpringFollower{4.0f, 40.0f, 12.649111f, 3.0f};
    pedalSpeedFollower = SpringFollower{2.0f, 6.6666665f, 5.163978f, -1.0f};
    resetSpeed(motion, 8.0f);
    EXPECT_EQ(speedFollower.position, 8.0f);
    EXPECT_EQ(pedalSpeedFollower.position, 4.0f);
    EXPECT_EQ(speedFollower.velocity, 0.0f);
    EXPECT_EQ(pedalSpeedFollower.velocity, 0.0f);
    EXPECT_EQ(speedFollower.stiffness, 40.0f);
    EXPECT_EQ(pedalSpeedFollower.stiffness, 6.6666665f);

    // Ratio 0.5 still applies to a negative speed...
    resetSpeed(motion, -3.0f);
    EXPECT_EQ(speedFollower.position, -3.0f);
    EXPECT_EQ(pedalSpeedFollower.position, -1.5f);
    // ...but a speed follower running backwards gives ratio 1 again.
    resetSpeed(motion, 6.0f);
    EXPECT_EQ(speedFollower.position, 6.0f);
    EXPECT_EQ(pedalSpeedFollower.position, 6.0f);
}
