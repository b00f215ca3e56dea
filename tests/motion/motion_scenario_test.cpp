// Whole frames of KXUpdateMotion, from a reset, with the host feeding the
// returned velocity, heading and position back in as a game would. Expected
// values are worked out by hand from the model; the derivations are in the
// comments (h is half the frame time, a follower from rest first moves to
// h × (h × k × target)).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "KXPlugin.h"
#include "link/connection.h"
#include "protocols/connected_bike.h"

namespace {

class MotionScenario : public ::testing::Test {
protected:
    void SetUp() override {
        KXResetMotion();
        kx::activeLink().tildeLink.store(0);
        kx::connectedBike().typeThreeBike.store(0);
    }

    // One frame, then the host applies what it got back.
    const MotionOutput& frame() {
        KXUpdateMotion(&in, &out);
        in.heading = out.heading;
        in.velocityX = out.velocityX;
        in.velocityY = out.velocityY;
        in.velocityZ = out.velocityZ;
        in.positionX = out.positionX + out.velocityX * in.deltaTime;
        in.positionY = out.positionY + out.velocityY * in.deltaTime;
        in.positionZ = out.positionZ + out.velocityZ * in.deltaTime;
        return out;
    }

    MotionInput in{};
    MotionOutput out{};
};

TEST_F(MotionScenario, RideOnFlatGround) {
    in.surfaceMode = 1;
    in.hasNormal = 1;
    in.normalY = 1.0f;
    in.heading = 0.5f;
    in.pedalSpeed = 10.0f;
    in.speedFactor = 0.5f;
    in.maxSpeed = 20.0f;
    in.maxClimbRate = 2.0f;
    in.worldScale = 1.0f;
    in.leanGain = 1.0f;
    in.maxTurn = 1.0f;
    in.minTurnFactor = 0.2f;
    in.turnEnabled = 1;
    in.turnLimit = 1.0f;
    in.pitchEnabled = 1;
    in.rollEnabled = 1;
    in.deltaTime = 0.1f;
    in.positionX = 10.0f;
    in.positionY = 3.0f;
    in.positionZ = 10.0f;

    // Upright, so every turn is 0 and ψ = heading = 0.5. Level normal: σ = ρ = 0,
    // the slope factor k = 1 and the drive is the pedal speed 10. h = 0.05:
    // pedal follower (k 20/3): 0.05 × (0.05 × 6.6666665 × 10) = 0.16666667, Q = × 0.5
    // = 0.083333336; speed follower (k 40): 0.05 × (0.05 × 40 × Q) = 0.0083333338.
    // yawDegrees = 90 − 0.5 × 57.295784 = 61.352108.
    frame();
    EXPECT_EQ(out.turnInput, 0.0f);
    EXPECT_EQ(out.turn, 0.0f);
    EXPECT_EQ(out.yawRate, 0.0f);
    EXPECT_EQ(out.heading, 0.5f);
    EXPECT_EQ(out.pitch, 0.0f);
    EXPECT_EQ(out.roll, 0.0f);
    EXPECT_EQ(out.pitchDegrees, 0.0f);
    EXPECT_EQ(out.rollDegrees, 0.0f);
    EXPECT_FLOAT_EQ(out.yawDegrees, 61.352108f);
    EXPECT_FLOAT_EQ(out.speed, 0.0083333338f);
    EXPECT_FLOAT_EQ(out.velocityX, 0.0073131884f);  // cos 0.5 × speed
    EXPECT_EQ(out.velocityY, 0.0f);
    EXPECT_FLOAT_EQ(out.velocityZ, 0.0039952130f);  // sin 0.5 × speed
    EXPECT_EQ(out.positionX, 10.0f);
    EXPECT_EQ(out.positionY, 3.0f);
    EXPECT_EQ(out.positionZ, 10.0f);
    EXPECT_EQ(out.slopeFactor, 1.0f);
    EXPECT_EQ(out.lifted, 0);

    // After 20 s the speed has settled on 10 × 0.5 = 5 along the heading.
    for (int i = 0; i < 200; ++i) frame();
    EXPECT_NEAR(out.speed, 5.0f, 1e-4f);
    EXPECT_NEAR(out.velocityX, 4.3879128f, 1e-4f);
    EXPECT_NEAR(out.velocityZ, 2.3971277f, 1e-4f);
    EXPECT_EQ(out.velocityY, 0.0f);
    EXPECT_EQ(out.heading, 0.5f);
    EXPECT_EQ(out.positionY, 3.0f);
}

// A loading hitch or a breakpoint while riding towards maxSpeed 15: one frame
// of 0.7, 1 or 3 s, then 90 Hz frames again.
class LongFrame : public MotionScenario {
protected:
    void rideForOneSecond() {
        KXResetMotion();
        in = MotionInput{};
        in.surfaceMode = 1;
        in.hasNormal = 1;
        in.normalY = 1.0f;
        in.lean = 0.2f;
        in.leanGain = 1.0f;
        in.maxTurn = 1.0f;
        in.minTurnFactor = 0.2f;
        in.turnEnabled = 1;
        in.turnLimit = 1.0f;
        in.pedalSpeed = 20.0f;
        in.speedFactor = 1.0f;
        in.maxSpeed = 15.0f;
        in.maxClimbRate = 2.0f;
        in.worldScale = 1.0f;
        in.positionY = 1.0f;
        in.deltaTime = 1.0f / 90.0f;
        for (int i = 0; i < 90; ++i) frame();
    }
    static constexpr float kHitches[] = {0.7f, 1.0f, 3.0f};
};

TEST_F(LongFrame, NeitherOvershootsNorReverses) {
    for (const float hitch : kHitches) {
        rideForOneSecond();
        const float before = out.speed;
        ASSERT_GT(before, 1.0f);
        ASSERT_LT(before, 14.0f);
        in.deltaTime = hitch;
        frame();
        in.deltaTime = 1.0f / 90.0f;
        float lowest = out.speed;
        float highest = out.speed;
        for (int i = 0; i < 900; ++i) {
            frame();
            lowest = std::fmin(lowest, out.speed);
            highest = std::fmax(highest, out.speed);
        }
        EXPECT_GE(lowest, before) << "hitch " << hitch;
        EXPECT_LE(highest, 15.0f) << "hitch " << hitch;
        EXPECT_NEAR(out.speed, 15.0f, 1e-3f) << "hitch " << hitch;
    }
}

TEST_F(LongFrame, CountsAsAFrameOfTheBound) {
    rideForOneSecond();
    in.deltaTime = KX_MAX_FRAME_TIME;
    MotionInput atBound = in;
    MotionOutput expected;
    KXUpdateMotion(&atBound, &expected);
    for (const float hitch : kHitches) {
        rideForOneSecond();
        in.deltaTime = hitch;
        MotionOutput got;
        KXUpdateMotion(&in, &got);
        // Every field, bit for bit (the trailing padding aside).
        EXPECT_EQ(std::memcmp(&got, &expected, offsetof(MotionOutput, lifted) + 1), 0) << "hitch " << hitch;
    }
}

TEST_F(MotionScenario, ClimbOnTheSurface) {
    in.surfaceMode = 1;
    in.hasNormal = 1;
    // Heading 0 (ψ = 0): σ = normalX = −0.3 (climbing), ρ = −normalZ = 0.2.
    in.normalX = -0.3f;
    in.normalY = 0.93f;
    in.normalZ = -0.2f;
    in.uphillGain = 1.0f;
    in.downhillGain = 1.0f;
    in.pedalSpeed = 10.0f;
    in.speedFactor = 0.5f;
    in.maxSpeed = 20.0f;
    in.maxClimbRate = 2.0f;
    in.worldScale = 1.0f;
    in.maxTurn = 1.0f;
    in.pitchEnabled = 1;
    in.rollEnabled = 1;
    in.deltaTime = 0.05f;

    // h = 0.025. Pitch (k 20, falling target): 0.025 × (0.025 × 20 × −0.3) = −0.00375;
    // roll: 0.025 × (0.025 × 20 × 0.2) = 0.0025. Slope with e = −0.00375: g = 0.99625,
    // k = (1 − 0.2 × 0.7) × g = 0.856775, drive 8.56775; pedal 0.025 × (0.025 × 20/3
    // × 8.56775) = 0.035699, Q = 0.0178495, speed 0.025 × (0.025 × 40 × Q) = 0.00044624.
    // The host's vertical speed 1 is rising: × (1 − 0.2 × 0.3) = 0.94.
    in.velocityY = 1.0f;
    frame();
    EXPECT_FLOAT_EQ(out.pitch, -0.00375f);
    EXPECT_FLOAT_EQ(out.roll, 0.0025f);
    EXPECT_NEAR(out.speed, 0.00044624f, 1e-8f);
    EXPECT_FLOAT_EQ(out.velocityY, 0.94f);

    // Settled: pitch −0.3 → asin × 57.295784 = −17.457604 degrees; roll 0.2 →
    // asin(−0.2) = −11.536960 degrees. k = 0.86 × 0.7 = 0.602, drive 6.02, speed
    // 6.02 × 0.5 = 3.01 straight along +x.
    for (int i = 0; i < 400; ++i) {
        in.velocityY = 1.0f;  // the host's physics keeps climbing
        frame();
    }
    EXPECT_NEAR(out.pitch, -0.3f, 1e-5f);
    EXPECT_NEAR(out.roll, 0.2f, 1e-5f);
    EXPECT_NEAR(out.pitchDegrees, -17.457604f, 1e-3f);
    EXPECT_NEAR(out.rollDegrees, -11.536960f, 1e-3f);
    EXPECT_NEAR(out.speed, 3.01f, 1e-4f);
    EXPECT_NEAR(out.velocityX, 3.01f, 1e-4f);
    EXPECT_EQ(out.velocityZ, 0.0f);
    EXPECT_FLOAT_EQ(out.velocityY, 0.94f);
    EXPECT_EQ(out.slopeFactor, 1.0f);

    // Handing the factor to the host instead: 1 ÷ 0.602 = 1.6611296, and the
    // speed goes to the unscaled 10 × 0.5 = 5.
    in.reportSlopeFactor = 1;
    for (int i = 0; i < 400; ++i) {
        in.velocityY = 1.0f;
        frame();
    }
    EXPECT_NEAR(out.slopeFactor, 1.6611296f, 1e-4f);
    EXPECT_NEAR(out.speed, 5.0f, 1e-4f);
}

TEST_F(MotionScenario, FlightWithTheRideHeightFloor) {
    in.hasNormal = 1;
    in.normalY = 1.0f;
    in.worldScale = 2.0f;
    in.velocityX = 6.0f;  // model: mx = 3, my = −2
    in.velocityY = -4.0f;
    in.rideHeight = 1.5f;
    in.rideHeightGain = 2.0f;
    in.maxClimbRate = 5.0f;
    in.keepMomentum = 1;
    in.speedFactor = 1.0f;
    in.maxSpeed = 10.0f;
    in.maxTurn = 1.0f;
    in.pitchEnabled = 1;
    in.deltaTime = 0.1f;

    // Gliding 1 model unit above the ground (2 world): level normal, σ = 0, so
    // O = −(n × 0) − (1 − 1.5) × 2 = 1 > my = −2: lifted, H = 1, velocityY = 1 × 2.
    // Flight pitch: n = √(1 + 9) = 3.1622777, σ = −1/n = −0.31622777, falling target
    // (k 20): pitch 0.05 × (0.05 × 20 × σ) = −0.015811388, asin → −0.90596364 degrees.
    // No pedalling: the speed follower stays at 0 but keepMomentum keeps the forward
    // velocity J = 3 (below speedFactor × maxSpeed = 10): velocityX = 3 × 2.
    in.groundDistance = 2.0f;
    frame();
    EXPECT_EQ(out.lifted, 1);
    EXPECT_FLOAT_EQ(out.velocityY, 2.0f);
    EXPECT_FLOAT_EQ(out.pitch, -0.015811388f);
    EXPECT_NEAR(out.pitchDegrees, -0.90596364f, 1e-5f);
    EXPECT_EQ(out.speed, 3.0f);
    EXPECT_EQ(out.velocityX, 6.0f);
    EXPECT_EQ(out.velocityZ, 0.0f);
    EXPECT_EQ(out.heading, 0.0f);
    EXPECT_EQ(out.yawDegrees, 90.0f);
    EXPECT_EQ(out.slopeFactor, 1.0f);

    // High above (10 world = 5 model): O = −(5 − 1.5) × 2 = −7 < −2, the fall goes on.
    in.velocityY = -4.0f;
    in.groundDistance = 10.0f;
    frame();
    EXPECT_EQ(out.lifted, 0);
    EXPECT_FLOAT_EQ(out.velocityY, -4.0f);
    EXPECT_EQ(out.speed, 3.0f);

    // Below the ride height by 10: O = 20, capped at 7, then bounded by maxClimbRate 5.
    in.velocityY = -4.0f;
    in.groundDistance = 0.0f;
    in.rideHeight = 10.0f;
    frame();
    EXPECT_EQ(out.lifted, 1);
    EXPECT_FLOAT_EQ(out.velocityY, 10.0f);
}

}  // namespace
