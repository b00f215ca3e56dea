// The motion update, behaviour by behaviour, on a fresh motion state. Many cases run with deltaTime 0,
// which freezes every smoothing follower at its preset position, or with a
// follower's stiffness set to 0, which makes it pass its target through, so a
// target can be read straight from the output.
#include "motion/motion_update.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "KXPlugin.h"
#include "link/connection.h"
#include "motion/motion_state.h"
#include "plugin/plugin.h"
#include "protocols/connected_bike.h"

using namespace kx;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kDegreesPerRadian = std::bit_cast<float>(std::uint32_t{0x42652EE2u});

class MotionUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        in.worldScale = 1.0f;
        in.deltaTime = 1.0f / 60.0f;
        in.leanGain = 1.0f;
        in.maxTurn = 1.0f;
        in.speedFactor = 1.0f;
        in.maxSpeed = 100.0f;
        in.maxClimbRate = 10.0f;
        in.normalY = 1.0f;
    }
    const MotionOutput& update() {
        updateMotion(motion, in, rampedReverse, out);
        return out;
    }

    // Pedal and speed followers pass their targets through: out.speed is the speed
    // target after the hold and the maxSpeed bound, and with speedFactor 1 the drive.
    void passSpeedTargetsThrough() {
        motion.pedalSpeedFollower.stiffness = 0.0f;
        motion.speedFollower.stiffness = 0.0f;
    }

    MotionState motion;
    bool rampedReverse = false;
    MotionInput in{};
    MotionOutput out{};
};

TEST_F(MotionUpdate, ExportIgnoresNullRecords) {
    KXResetMotion();
    in.reverse = 1;
    in.pedalSpeed = 5.0f;
    std::memset(&out, 0x5a, sizeof out);
    const MotionOutput before = out;
    KXUpdateMotion(nullptr, &out);
    KXUpdateMotion(&in, nullptr);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    EXPECT_EQ(plugin.motion.directionRamp, 1.0f);
    EXPECT_EQ(plugin.motion.pedalSpeedFollower.position, 0.0f);
    EXPECT_FALSE(plugin.motion.wasSurfaceMode);
}

TEST_F(MotionUpdate, WritesEveryOutputField) {
    std::memset(&out, 0xff, sizeof out);  // every float a NaN, lifted 255
    update();
    const float fields[] = {out.heading,   out.yawRate,    out.turn,         out.pitch,      out.roll,
                            out.speed,     out.turnInput,  out.pitchDegrees, out.yawDegrees, out.rollDegrees,
                            out.velocityX, out.velocityY,  out.velocityZ,    out.positionX,  out.positionY,
                            out.positionZ, out.slopeFactor};
    for (const float f : fields) EXPECT_FALSE(std::isnan(f));
    EXPECT_EQ(out.lifted, 0);
}

TEST_F(MotionUpdate, LeanCurve) {
    struct Case {
        float lean;
        float gain;
        float turnInput;
    } const cases[] = {{1.0f, 1.0f, 3.0f}, {-4.0f, 0.5f, -12.0f}, {0.0f, 1.0f, 0.0f}, {0.25f, 2.0f, 0.75f}};
    for (const Case& c : cases) {
        in.lean = c.lean;
        in.leanGain = c.gain;
        EXPECT_FLOAT_EQ(update().turnInput, c.turnInput) << c.lean;
    }
}

TEST_F(MotionUpdate, TurnTarget) {
    // The turn follower passes its target through, so out.turn is the turn target v.
    struct Case {
        const char* what;
        float pedalPosition;  // pedal follower at entry, a = its magnitude
        float speedFactor;
        float minTurnFactor;
        float ramp;
        float lean;  // leanGain 1: turnInput = 3 × lean^1.5
        float maxTurn;
        float turn;
    } const cases[] = {
        {"riding, within maxTurn", 5.0f, 1.0f, 0.2f, 1.0f, 0.25f, 1.0f, 0.375f},
        {"bounded above", 5.0f, 1.0f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f},
        {"bounded below", -5.0f, 1.0f, 0.2f, 1.0f, -1.0f, 0.5f, -0.5f},
        {"mirrored by the ramp", 5.0f, 1.0f, 0.2f, -1.0f, 0.25f, 1.0f, -0.375f},
        {"ramp halfway", 5.0f, 1.0f, 0.2f, 0.5f, 0.25f, 1.0f, 0.1875f},
        // a = 14 > 7: v = asin(sin(0.375) × 0.5) = asin(0.1831363) = 0.1841757.
        {"narrowed at high pedal speed", 14.0f, 1.0f, 0.2f, 1.0f, 0.25f, 1.0f, 0.1841757f},
        {"slow: factor a", 0.5f, 1.0f, 0.2f, 1.0f, 0.25f, 1.0f, 0.1875f},
        {"slow: factor minTurnFactor", 0.1f, 1.0f, 0.2f, 1.0f, 0.25f, 1.0f, 0.075f},
        {"speedFactor 0: a = 0, factor minTurnFactor", 14.0f, 0.0f, 0.2f, 1.0f, 0.25f, 1.0f, 0.075f},
        {"speedFactor 0, negative minTurnFactor: factor 0", 5.0f, 0.0f, -0.5f, 1.0f, 0.25f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        setTurnSettleTime(motion, 0.0f);
        motion.pedalSpeedFollower.position = c.pedalPosition;
        motion.directionRamp = c.ramp;
        in.speedFactor = c.speedFactor;
        in.minTurnFactor = c.minTurnFactor;
        in.lean = c.lean;
        in.maxTurn = c.maxTurn;
        in.deltaTime = 0.0f;
        EXPECT_FLOAT_EQ(update().turn, c.turn) << c.what;
    }
}

TEST_F(MotionUpdate, YawRateTargetFollowsTheSignedTurnLimit) {
    // Turn and yaw-rate followers pass their targets through: out.yawRate is w.
    struct Case {
        float turn;  // reached with lean 1 and leanGain turn / 3
        float turnLimit;
        bool enabled;
        float yawRate;
    } const cases[] = {
        {-0.2f, 0.5f, true, 0.0f}, {0.8f, 0.5f, true, 0.5f},    {0.3f, 0.5f, true, 0.3f},
        {0.2f, -0.5f, true, 0.0f}, {-0.8f, -0.5f, true, -0.5f}, {-0.3f, -0.5f, true, -0.3f},
        {0.3f, 0.0f, true, 0.0f},  {0.3f, 0.5f, false, 0.0f},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        setTurnSettleTime(motion, 0.0f);
        motion.yawRateFollower.stiffness = 0.0f;
        motion.pedalSpeedFollower.position = 5.0f;
        in.lean = c.turn > 0.0f ? 1.0f : -1.0f;
        in.leanGain = std::fabs(c.turn) / 3.0f;
        in.turnLimit = c.turnLimit;
        in.turnEnabled = c.enabled;
        in.heading = 1.0f;
        update();
        EXPECT_FLOAT_EQ(out.turn, c.turn);
        EXPECT_FLOAT_EQ(out.yawRate, c.yawRate) << "turn " << c.turn << " limit " << c.turnLimit;
        EXPECT_FLOAT_EQ(out.heading, c.yawRate * in.deltaTime + 1.0f);
    }
}

TEST_F(MotionUpdate, SlowRidingReducesTheYawRateOnlyOnTheSurface) {
    // a = 0.5 halves the turn target (slow riding), then on the surface
    // without fullTurnWhenSlow halves the yaw rate again.
    struct Case {
        bool surface;
        bool fullTurnWhenSlow;
        float yawRate;
    } const cases[] = {{false, false, 0.15f}, {true, false, 0.075f}, {true, true, 0.15f}};
    for (const Case& c : cases) {
        motion = MotionState{};
        setTurnSettleTime(motion, 0.0f);
        motion.yawRateFollower.stiffness = 0.0f;
        motion.pedalSpeedFollower.position = 0.5f;
        in.lean = 1.0f;
        in.leanGain = 0.1f;  // turnInput 0.3
        in.turnLimit = 1.0f;
        in.turnEnabled = 1;
        in.surfaceMode = c.surface;
        in.fullTurnWhenSlow = c.fullTurnWhenSlow;
        in.deltaTime = 0.0f;
        EXPECT_FLOAT_EQ(update().yawRate, c.yawRate) << c.surface << c.fullTurnWhenSlow;
    }
}

TEST_F(MotionUpdate, WithoutTurningTheHeadingSettlesWhileTheViewYawKeepsTheTurn) {
    for (const bool enabled : {false, true}) {
        motion = MotionState{};
        motion.yawRateFollower.position = 1.0f;
        in.pedalSpeed = 5.0f;  // keeps a above 1: no slow-riding factor
        in.turnEnabled = enabled;
        in.turnLimit = enabled ? 0.0f : 1.0f;
        in.lean = 0.5f;
        in.turnViewGain = 2.0f;
        in.heading = 0.25f;
        for (int i = 0; i < 600; ++i) update();
        EXPECT_NEAR(out.yawRate, 0.0f, 1e-5f);
        EXPECT_NEAR(out.heading, 0.25f, 1e-6f);
        // turn → 3 × 0.5^1.5 = 1.0606602, bounded by maxTurn 1.
        EXPECT_NEAR(out.turn, 1.0f, 1e-5f);
        EXPECT_NEAR(out.yawDegrees, 90.0f - (2.0f + 0.25f) * kDegreesPerRadian, 1e-3f);
    }
}

TEST_F(MotionUpdate, ViewYawUsesTheDegreeConstantBits) {
    // 0x42652EE2 (57.295784) rather than the float nearest 180/pi (57.29578):
    // the two give results one unit in the last place apart.
    in.heading = 1.0f;
    EXPECT_EQ(update().yawDegrees, 90.0f - kDegreesPerRadian);
    EXPECT_NE(out.yawDegrees, 90.0f - 57.29578f);
}

TEST_F(MotionUpdate, DriveShrinksWhenLeaningBeyondMaxTurn) {
    // turnInput 3 (lean 1, leanGain 1); pedal speed 8 is the drive when upright.
    struct Case {
        float maxTurn;
        float speed;
    } const cases[] = {
        {3.0f, 8.0f},  // |r| = maxTurn: not beyond
        {2.0f, 6.0f},  // f = 1 − (1 × 0.5) ÷ 2 = 0.75
        {1.5f, 4.0f},  // |r| = 2 × maxTurn: halved
        {1.0f, 0.0f},  // 3 × maxTurn: none
        {0.5f, 0.0f},  // beyond: f bounded to 0
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        passSpeedTargetsThrough();
        in.lean = 1.0f;
        in.pedalSpeed = 8.0f;
        in.maxTurn = c.maxTurn;
        EXPECT_EQ(update().speed, c.speed) << c.maxTurn;
    }
}

TEST_F(MotionUpdate, SpeedTargetBoundsAndHold) {
    struct Case {
        const char* what;
        float pedalSpeed;
        float speedFactor;
        float maxSpeed;
        float holdSpeed;
        float holdTolerance;
        float speed;
    } const cases[] = {
        {"plain", 10.4f, 1.0f, 100.0f, 0.0f, 0.0f, 10.4f},
        {"pedal drive bounded to 15", 40.0f, 1.0f, 100.0f, 0.0f, 0.0f, 15.0f},
        {"15 × speedFactor", 40.0f, 2.0f, 100.0f, 0.0f, 0.0f, 30.0f},
        {"negative speedFactor", 40.0f, -2.0f, 100.0f, 0.0f, 0.0f, -30.0f},
        {"maxSpeed bound", 40.0f, 2.0f, 25.0f, 0.0f, 0.0f, 25.0f},
        {"maxSpeed bound below", 40.0f, -2.0f, 25.0f, 0.0f, 0.0f, -25.0f},
        {"held: 10.4 within 5 % of 10", 10.4f, 1.0f, 100.0f, 10.0f, 0.05f, 10.0f},
        {"not held: 10.6", 10.6f, 1.0f, 100.0f, 10.0f, 0.05f, 10.6f},
        {"held below", 9.6f, 1.0f, 100.0f, 10.0f, 0.05f, 10.0f},
        {"held, then bounded", 10.4f, 1.0f, 8.0f, 10.0f, 0.05f, 8.0f},
        {"tolerance 0 disables", 10.0001f, 1.0f, 100.0f, 10.0f, 0.0f, 10.0001f},
        {"holdSpeed 0.001 disables", 0.00104f, 1.0f, 100.0f, 0.001f, 0.05f, 0.00104f},
        {"holdSpeed just above 0.001 holds", 0.00114f, 1.0f, 100.0f, 0.0011f, 0.05f, 0.0011f},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        passSpeedTargetsThrough();
        in.pedalSpeed = c.pedalSpeed;
        in.speedFactor = c.speedFactor;
        in.maxSpeed = c.maxSpeed;
        in.holdSpeed = c.holdSpeed;
        in.holdTolerance = c.holdTolerance;
        EXPECT_FLOAT_EQ(update().speed, c.speed) << c.what;
    }
}

TEST_F(MotionUpdate, SpeedFactorZeroStopsThePedalDrive) {
    motion.pedalSpeedFollower.position = 5.0f;
    motion.speedFollower.position = 5.0f;
    in.pedalSpeed = 10.0f;
    in.speedFactor = 0.0f;
    in.holdSpeed = 1.0f;
    in.holdTolerance = 0.5f;  // |0 − 1| ÷ 1 = 1 is not within it
    for (int i = 0; i < 600; ++i) update();
    EXPECT_NEAR(motion.pedalSpeedFollower.position, 0.0f, 1e-4f);
    EXPECT_NEAR(out.speed, 0.0f, 1e-4f);
}

TEST_F(MotionUpdate, ReverseWithoutRampFlipsTheDriveAtOnce) {
    struct Case {
        bool reverse;
        bool onBackpedal;
        float pedalSpeed;
        float speed;
    } const cases[] = {
        {true, false, 8.0f, -4.0f}, {true, false, -8.0f, -4.0f}, {false, true, -8.0f, -4.0f},
        {false, true, 8.0f, 8.0f},  {false, false, -8.0f, 8.0f},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        passSpeedTargetsThrough();
        in.reverse = c.reverse;
        in.reverseOnBackpedal = c.onBackpedal;
        in.pedalSpeed = c.pedalSpeed;
        EXPECT_EQ(update().speed, c.speed) << c.reverse << c.onBackpedal << c.pedalSpeed;
    }
}

TEST_F(MotionUpdate, RampedReverseCrossesZeroOverTwoSeconds) {
    // dt = 0.125: after frame n the ramp is 1 − 0.125 n and the drive 4 × ramp,
    // so the speed passes 0 at frame 8 and reaches −4 at frame 16, where it stays.
    passSpeedTargetsThrough();
    rampedReverse = true;
    in.reverse = 1;
    in.pedalSpeed = 8.0f;
    in.deltaTime = 0.125f;
    for (int n = 1; n <= 20; ++n) {
        const float ramp = n <= 16 ? 1.0f - 0.125f * static_cast<float>(n) : -1.0f;
        EXPECT_EQ(update().speed, 4.0f * ramp) << "frame " << n;
        EXPECT_EQ(motion.directionRamp, ramp);
    }
}

TEST_F(MotionUpdate, ExportRampsTheReverseOfTildeAndTypeThreeBikesOnly) {
    // One frame of dt 0.125 into reverse at pedal speed 8: a ramped bike's
    // drive is 4 × 0.875, the others' flips to −4 at once.
    struct Case {
        std::uint8_t tilde;
        std::uint8_t typeThree;
        float speed;
    } const cases[] = {{0, 0, -4.0f}, {1, 0, 3.5f}, {0, 1, 3.5f}, {1, 1, 3.5f}};
    for (const Case& c : cases) {
        KXResetMotion();
        plugin.motion.pedalSpeedFollower.stiffness = 0.0f;
        plugin.motion.speedFollower.stiffness = 0.0f;
        activeLink().tildeLink.store(c.tilde);
        connectedBike().typeThreeBike.store(c.typeThree);
        in.reverse = 1;
        in.pedalSpeed = 8.0f;
        in.deltaTime = 0.125f;
        KXUpdateMotion(&in, &out);
        EXPECT_EQ(out.speed, c.speed) << int{c.tilde} << int{c.typeThree};
    }
    activeLink().tildeLink.store(0);
    connectedBike().typeThreeBike.store(0);
}

TEST_F(MotionUpdate, DirectionRampLandsExactlyOnItsEnds) {
    // With dt = 0.14 the ramp steps past ±1 and is set to the end itself.
    in.reverse = 1;
    in.deltaTime = 0.14f;
    for (int i = 0; i < 14; ++i) update();
    EXPECT_NEAR(motion.directionRamp, -0.96f, 1e-5f);
    update();
    EXPECT_EQ(motion.directionRamp, -1.0f);
    in.reverse = 0;
    for (int i = 0; i < 14; ++i) update();
    EXPECT_NEAR(motion.directionRamp, 0.96f, 1e-5f);
    update();
    EXPECT_EQ(motion.directionRamp, 1.0f);
}

TEST_F(MotionUpdate, SlopeFactor) {
    // Surface mode, heading 0, no turn: ψ = 0, so σ = normalX and ρ = −normalZ.
    // deltaTime 0 keeps the pitch follower at e; drive 4 passes through to out.speed.
    struct Case {
        const char* what;
        float e;
        float normalZ;
        float gain;  // downhillGain and uphillGain
        float k;     // the combined factor
    } const cases[] = {
        {"level", 0.0f, 0.0f, 1.0f, 1.0f},
        {"descending: g = 1.2", 0.2f, 0.0f, 1.0f, 1.2f},
        {"descending steeply: g capped at 1.5", 0.8f, 0.0f, 1.0f, 1.5f},
        {"climbing: g = 0.8", -0.2f, 0.0f, 1.0f, 0.8f},
        {"climbing steeply: g floored at 0.5", -0.9f, 0.0f, 1.0f, 0.5f},
        {"rolled: 1 − 0.5 × 0.7", 0.0f, -0.5f, 1.0f, 0.65f},
        {"rolled over, climbing: k floored at 0.3", -0.9f, 1.0f, 1.0f, 0.3f},
        // "g = 1.5 unless 1.5 > g" and "g = 0.5 unless g > 0.5" take a NaN to the bound.
        {"NaN downhill gain", 0.2f, 0.0f, kNaN, 1.5f},
        {"NaN uphill gain", -0.2f, 0.0f, kNaN, 0.5f},
    };
    for (const Case& c : cases) {
        for (const bool report : {false, true}) {
            motion = MotionState{};
            passSpeedTargetsThrough();
            motion.pitchFollower.position = c.e;
            in.surfaceMode = 1;
            in.hasNormal = 1;
            in.normalX = c.e;
            in.normalZ = c.normalZ;
            in.downhillGain = c.gain;
            in.uphillGain = c.gain;
            in.pedalSpeed = 4.0f;
            in.deltaTime = 0.0f;
            in.reportSlopeFactor = report;
            update();
            EXPECT_FLOAT_EQ(out.speed, report ? 4.0f : 4.0f * c.k) << c.what;
            EXPECT_FLOAT_EQ(out.slopeFactor, report ? 1.0f / c.k : 1.0f) << c.what;
        }
    }
}

TEST_F(MotionUpdate, SlopeFactorStaysWithinItsBounds) {
    const float pitches[] = {-0.707f, -0.3f, 0.0f, 0.4f, 0.707f};
    const float normalsZ[] = {-2.0f, -1.0f, 0.0f, 0.3f, 5.0f};
    const float gains[] = {-1e6f, -3.0f, 0.0f, 2.0f, 1e6f, kNaN};
    in.surfaceMode = 1;
    in.hasNormal = 1;
    in.reportSlopeFactor = 1;
    in.deltaTime = 0.0f;
    for (const float e : pitches)
        for (const float nz : normalsZ)
            for (const float gain : gains) {
                motion.pitchFollower.position = e;
                in.normalZ = nz;
                in.downhillGain = gain;
                in.uphillGain = gain;
                update();
                EXPECT_LE(out.slopeFactor, 1.0f / 0.3f) << e << " " << nz << " " << gain;
            }

    // Outside surface mode it is exactly 1, slope or not.
    in.surfaceMode = 0;
    in.normalX = 0.5f;
    in.uphillGain = 3.0f;
    in.downhillGain = 3.0f;
    motion.pitchFollower.position = 0.5f;
    EXPECT_EQ(update().slopeFactor, 1.0f);
}

TEST_F(MotionUpdate, PitchTargetIsBoundedTo0707) {
    // Falling or rising straight up in flight: σ = ∓1 before the bound.
    for (const float vy : {-10.0f, 10.0f}) {
        motion = MotionState{};
        in.velocityY = vy;
        in.pitchEnabled = 1;
        for (int i = 0; i < 600; ++i) update();
        const float expected = vy < 0.0f ? 0.707f : -0.707f;
        EXPECT_NEAR(out.pitch, expected, 1e-5f);
        EXPECT_NEAR(out.pitchDegrees, std::asin(expected) * kDegreesPerRadian, 1e-3f);
        EXPECT_LT(std::fabs(out.pitchDegrees), 45.0f);
        in.pitchEnabled = 0;
        EXPECT_EQ(update().pitchDegrees, 0.0f);
    }
}

TEST_F(MotionUpdate, PitchTipsForwardSlowerThanBack) {
    struct Case {
        float target;  // σ = −velocityY / speed in flight
        float stiffness;
        float damping;
    } const cases[] = {{0.5f, 10.0f, 6.324555f}, {-0.5f, 20.0f, 8.944272f}, {0.0f, 20.0f, 8.944272f}};
    for (const Case& c : cases) {
        motion = MotionState{};
        in.velocityY = -c.target;
        in.velocityX = std::sqrt(1.0f - c.target * c.target);
        update();
        EXPECT_EQ(motion.pitchFollower.stiffness, c.stiffness) << c.target;
        EXPECT_FLOAT_EQ(motion.pitchFollower.damping, c.damping) << c.target;
    }
}

TEST_F(MotionUpdate, SurfaceWithoutNormalLevelsPitchAndRoll) {
    motion.pitchFollower.position = 0.3f;
    motion.rollFollower.position = -0.3f;
    in.surfaceMode = 1;
    in.normalX = 0.5f;  // ignored: hasNormal is clear
    in.normalZ = 0.5f;
    in.velocityY = 3.0f;
    in.pitchEnabled = 1;
    in.rollEnabled = 1;
    for (int i = 0; i < 600; ++i) update();
    EXPECT_NEAR(out.pitch, 0.0f, 1e-5f);
    EXPECT_NEAR(out.roll, 0.0f, 1e-5f);
    EXPECT_NEAR(out.rollDegrees, 0.0f, 1e-3f);
    EXPECT_EQ(out.lifted, 0);
}

TEST_F(MotionUpdate, RollFollowsTheSurfaceAndIsReportedWhenEnabled) {
    // ψ = 0: ρ = −normalZ; rollDegrees = asin(−roll) in degrees.
    in.surfaceMode = 1;
    in.hasNormal = 1;
    in.normalZ = -0.5f;
    in.rollEnabled = 1;
    for (int i = 0; i < 600; ++i) update();
    EXPECT_NEAR(out.roll, 0.5f, 1e-5f);
    EXPECT_NEAR(out.rollDegrees, -30.0f, 1e-3f);
    in.rollEnabled = 0;
    EXPECT_EQ(update().rollDegrees, 0.0f);
}

TEST_F(MotionUpdate, CatchUpOnEnteringSurfaceMode) {
    // ψ = 0, so the forward velocity J is velocityX. deltaTime 0 freezes the
    // followers, so out.speed shows the speed follower's position.
    struct Case {
        const char* what;
        bool wasSurface;
        float speedPosition;
        float velocityX;
        float speedFactor;
        float speed;
        float pedalPosition;
    } const cases[] = {
        {"landing faster", false, 5.0f, 10.0f, 2.0f, 10.0f, 5.0f},
        {"landing faster, speedFactor 0 keeps the pedal follower", false, 5.0f, 10.0f, 0.0f, 10.0f, 1.0f},
        {"landing slower", false, 5.0f, 4.0f, 2.0f, 5.0f, 1.0f},
        {"speed follower at rest", false, 0.0f, 10.0f, 2.0f, 0.0f, 1.0f},
        {"already on the surface", true, 5.0f, 10.0f, 2.0f, 5.0f, 1.0f},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        motion.wasSurfaceMode = c.wasSurface;
        motion.speedFollower.position = c.speedPosition;
        motion.speedFollower.velocity = 3.0f;
        motion.pedalSpeedFollower.position = 1.0f;
        in.surfaceMode = 1;
        in.velocityX = c.velocityX;
        in.speedFactor = c.speedFactor;
        in.deltaTime = 0.0f;
        update();
        EXPECT_EQ(out.speed, c.speed) << c.what;
        EXPECT_EQ(motion.pedalSpeedFollower.position, c.pedalPosition) << c.what;
        EXPECT_TRUE(motion.wasSurfaceMode);
    }
}

TEST_F(MotionUpdate, KeepMomentumInFlight) {
    // Speed follower frozen (deltaTime 0); ψ = 0, so the forward velocity is velocityX.
    struct Case {
        const char* what;
        bool keepMomentum;
        bool surface;
        float maxSpeed;
        float speedPosition;
        float velocityX;
        float speed;
    } const cases[] = {
        {"kept", true, false, 10.0f, 2.0f, 6.0f, 6.0f},
        {"not beyond speedFactor × maxSpeed", true, false, 5.0f, 2.0f, 6.0f, 2.0f},
        {"not on the surface", true, true, 10.0f, 2.0f, 6.0f, 2.0f},
        {"flag clear", false, false, 10.0f, 2.0f, 6.0f, 2.0f},
        {"moving backwards counts as forward velocity 0", true, false, 10.0f, -2.0f, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        motion.wasSurfaceMode = true;  // no catch-up
        motion.speedFollower.position = c.speedPosition;
        in.keepMomentum = c.keepMomentum;
        in.surfaceMode = c.surface;
        in.maxSpeed = c.maxSpeed;
        in.velocityX = c.velocityX;
        in.deltaTime = 0.0f;
        update();
        EXPECT_EQ(out.speed, c.speed) << c.what;
        EXPECT_EQ(out.velocityX, c.speed) << c.what;
        EXPECT_EQ(motion.speedFollower.position, c.speedPosition)
            << "the follower keeps its own position: " << c.what;
    }
}

TEST_F(MotionUpdate, VelocityPointsAlongTurnPlusHeadingInWorldUnits) {
    // Turn 0.375 (passed through) plus heading 0.5: ψ = 0.875. Speed follower frozen
    // at 2 model units per second, worldScale 3: velocity = (cos ψ, 0, sin ψ) × 2 × 3.
    setTurnSettleTime(motion, 0.0f);
    motion.pedalSpeedFollower.position = 5.0f;
    motion.speedFollower.position = 2.0f;
    in.lean = 0.25f;
    in.heading = 0.5f;
    in.worldScale = 3.0f;
    in.deltaTime = 0.0f;
    update();
    EXPECT_FLOAT_EQ(out.turn, 0.375f);
    EXPECT_FLOAT_EQ(out.velocityX, 3.8459811f);  // cos 0.875 = 0.6409969
    EXPECT_EQ(out.velocityY, 0.0f);
    EXPECT_FLOAT_EQ(out.velocityZ, 4.6052610f);  // sin 0.875 = 0.7675435
}

TEST_F(MotionUpdate, RideHeightFloorInFlight) {
    // ψ = 0. O = −(n × σ) − (groundDistance ÷ worldScale − rideHeight) × rideHeightGain,
    // at most 7; it replaces the vertical speed when above it. Vertical speed bounded
    // by maxClimbRate, output in world units.
    struct Case {
        const char* what;
        float worldScale;
        float velocityX, velocityY;  // world units
        float normalX, normalY;
        float groundDistance, rideHeight, gain, maxClimbRate;
        float velocityYOut;
        bool lifted;
    } const cases[] = {
        {"close to the ground: O = 3", 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, 1.0f, 2.0f, 3.0f, 10.0f, 3.0f, true},
        {"high enough: falls on", 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, 3.0f, 2.0f, 3.0f, 10.0f, -1.0f, false},
        {"O capped at 7", 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 10.0f, 1.0f, 10.0f, 7.0f, true},
        {"then bounded by maxClimbRate", 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 10.0f, 1.0f, 5.0f, 5.0f, true},
        {"model units: O = 3 → 6 world", 2.0f, 0.0f, -2.0f, 0.0f, 1.0f, 2.0f, 2.0f, 3.0f, 10.0f, 6.0f, true},
        // n = 5, σ = 0.6: O = −3 − 0 = −3 > −4.
        {"towards a rising slope", 1.0f, 3.0f, -4.0f, 0.6f, 0.8f, 2.0f, 2.0f, 1.0f, 10.0f, -3.0f, true},
        {"falling faster than maxClimbRate", 1.0f, 0.0f, -20.0f, 0.0f, 1.0f, 50.0f, 2.0f, 1.0f, 10.0f, -10.0f,
         false},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        in.hasNormal = 1;
        in.worldScale = c.worldScale;
        in.velocityX = c.velocityX;
        in.velocityY = c.velocityY;
        in.normalX = c.normalX;
        in.normalY = c.normalY;
        in.groundDistance = c.groundDistance;
        in.rideHeight = c.rideHeight;
        in.rideHeightGain = c.gain;
        in.maxClimbRate = c.maxClimbRate;
        update();
        EXPECT_FLOAT_EQ(out.velocityY, c.velocityYOut) << c.what;
        EXPECT_EQ(out.lifted, c.lifted ? 1 : 0) << c.what;
    }
}

TEST_F(MotionUpdate, SurfaceClimbIsDampedByRoll) {
    // On the surface a rising vertical speed is scaled by 1 − |ρ| × 0.3 (at least 0.7).
    struct Case {
        float normalZ;  // ρ = −normalZ
        float velocityY;
        float maxClimbRate;
        float velocityYOut;
    } const cases[] = {
        {0.0f, 2.0f, 10.0f, 2.0f}, {-0.5f, 2.0f, 10.0f, 1.7f},   {1.0f, 2.0f, 10.0f, 1.4f},
        {3.0f, 2.0f, 10.0f, 1.4f}, {-0.5f, -2.0f, 10.0f, -2.0f}, {-0.5f, 20.0f, 10.0f, 10.0f},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        in.surfaceMode = 1;
        in.hasNormal = 1;
        in.normalZ = c.normalZ;
        in.velocityY = c.velocityY;
        in.maxClimbRate = c.maxClimbRate;
        update();
        EXPECT_FLOAT_EQ(out.velocityY, c.velocityYOut) << c.normalZ << " " << c.velocityY;
        EXPECT_EQ(out.lifted, 0);
    }
}

TEST_F(MotionUpdate, HeightChangeLimit) {
    // dt 0.1 and maxClimbRate 10: the height may change by 1 per call when the
    // avatar moved continuously, i.e. less than twice as far as its velocity
    // carries it in one frame.
    struct Case {
        const char* what;
        float x0, y0, z0;  // first call
        float x1, y1, z1;  // second call
        float vx, vz;      // velocity during the second call
        float y;           // second call's positionY
    } const cases[] = {
        {"rise limited", 1.0f, 5.0f, 1.0f, 1.01f, 10.0f, 1.01f, 1.0f, 1.0f, 6.0f},
        {"drop limited", 1.0f, 5.0f, 1.0f, 1.01f, -10.0f, 1.01f, 1.0f, 1.0f, 4.0f},
        {"within the limit", 1.0f, 5.0f, 1.0f, 1.01f, 5.5f, 1.01f, 1.0f, 1.0f, 5.5f},
        {"placed elsewhere", 1.0f, 5.0f, 1.0f, 30.0f, 10.0f, 1.01f, 1.0f, 1.0f, 10.0f},
        {"no previous x", 0.0f, 5.0f, 1.0f, 0.01f, 10.0f, 1.01f, 1.0f, 1.0f, 10.0f},
        {"no previous height", 1.0f, 0.0f, 1.0f, 1.01f, 10.0f, 1.01f, 1.0f, 1.0f, 10.0f},
        // Continuity compares magnitudes: the sign of a component, or a zero one, does not matter.
        {"moving towards −x", 1.0f, 5.0f, 1.0f, 0.99f, 10.0f, 1.01f, -1.0f, 1.0f, 6.0f},
        {"moving along x only", 1.0f, 5.0f, 1.0f, 1.01f, 10.0f, 1.0f, 1.0f, 0.0f, 6.0f},
        {"standing still", 1.0f, 5.0f, 1.0f, 1.0f, 10.0f, 1.0f, 0.0f, 0.0f, 10.0f},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        in.deltaTime = 0.1f;
        in.positionX = c.x0;
        in.positionY = c.y0;
        in.positionZ = c.z0;
        update();
        EXPECT_EQ(out.positionY, c.y0) << "the first update after a reset never limits: " << c.what;
        in.positionX = c.x1;
        in.positionY = c.y1;
        in.positionZ = c.z1;
        in.velocityX = c.vx;
        in.velocityZ = c.vz;
        update();
        EXPECT_EQ(out.positionY, c.y) << c.what;
        EXPECT_EQ(out.positionX, c.x1);
        EXPECT_EQ(out.positionZ, c.z1);
        EXPECT_EQ(motion.lastPositionY, c.y) << "the limited height is remembered: " << c.what;
    }
}

TEST_F(MotionUpdate, HeightStepIsLimitedAtEveryHeadingAndWorldScale) {
    // Riding at 5 model units/s, the avatar moves on by one frame's travel and
    // its height jumps by three times the allowed change: the limiter keeps the
    // change to dt × maxClimbRate = 1 model unit, i.e. `scale` world units,
    // whichever way the avatar rides.
    const float headings[] = {0.4f, 2.0f, 3.5f, 5.0f, 0.0f, 1.5707964f};
    for (const float scale : {1.0f, 10.0f, 100.0f}) {
        for (const float heading : headings) {
            for (const float jump : {3.0f, -3.0f}) {
                motion = MotionState{};
                in.worldScale = scale;
                in.deltaTime = 0.1f;
                in.heading = heading;
                in.velocityX = 5.0f * scale * std::cos(heading);
                in.velocityZ = 5.0f * scale * std::sin(heading);
                in.positionX = 10.0f;
                in.positionY = 5.0f;
                in.positionZ = 10.0f;
                update();
                in.positionX += in.velocityX * in.deltaTime;
                in.positionZ += in.velocityZ * in.deltaTime;
                in.positionY = 5.0f + jump * scale;
                EXPECT_EQ(update().positionY, jump > 0.0f ? 5.0f + scale : 5.0f - scale)
                    << "heading " << heading << " scale " << scale << " jump " << jump;
            }
        }
    }
}

TEST_F(MotionUpdate, RampWithinTheClimbRateNeverLags) {
    // A 0.3 ramp ridden at 5 model units/s rises 1.5 model units/s, below
    // maxClimbRate 2: the height follows the ground exactly at any world
    // scale, and a ramp of 0.5 (2.5 units/s) is held to 2 units/s.
    struct Case {
        float scale, slope, lagAfterOneSecond;  // lag in model units
    } const cases[] = {
        {1.0f, 0.3f, 0.0f},
        {100.0f, 0.3f, 0.0f},
        {1.0f, 0.5f, 0.5f},
        {100.0f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        motion = MotionState{};
        in.worldScale = c.scale;
        in.maxClimbRate = 2.0f;
        in.deltaTime = 1.0f / 60.0f;
        in.velocityX = 5.0f * c.scale;
        in.velocityZ = 0.0f;
        in.positionX = 10.0f;
        in.positionZ = 10.0f;
        float ground = 5.0f * c.scale;
        float worstLag = 0.0f;
        for (int frame = 0; frame <= 60; ++frame) {
            in.positionY = ground;
            update();
            worstLag = std::fmax(worstLag, (ground - out.positionY) / c.scale);
            in.positionX += in.velocityX * in.deltaTime;
            ground += c.slope * in.velocityX * in.deltaTime;
        }
        EXPECT_NEAR(worstLag, c.lagAfterOneSecond, 0.02f) << "scale " << c.scale << " slope " << c.slope;
    }
}

TEST_F(MotionUpdate, FirstUpdateAfterResetNeverLimitsTheHeight) {
    in.deltaTime = 0.1f;
    in.positionX = 1.01f;
    in.positionZ = 1.01f;
    in.velocityX = 1.0f;
    in.velocityZ = 1.0f;
    in.positionY = 5.0f;
    update();
    in.positionY = 50.0f;
    EXPECT_EQ(update().positionY, 6.0f);  // limited: continuous move, jump of 45
    motion = MotionState{};
    in.positionY = 500.0f;
    EXPECT_EQ(update().positionY, 500.0f);
}

}  // namespace
