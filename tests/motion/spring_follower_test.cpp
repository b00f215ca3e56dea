// SpringFollower::step: pass-through, the two half steps and the velocity limit.
#include "motion/spring_follower.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using kx::SpringFollower;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }

}  // namespace

TEST(SpringFollower, NonPositiveOrNaNStiffnessPassesTheTargetThrough) {
    // A NaN damping shows that the pass-through never reaches the integration.
    struct Case {
        float stiffness;
        float dt;
    } const cases[] = {{0.0f, 0.016f}, {-5.0f, 0.016f}, {kNaN, 0.016f}, {0.0f, 0.0f}, {0.0f, 100.0f}};
    for (const Case& c : cases) {
        SpringFollower f{3.0f, c.stiffness, kNaN, 7.0f};
        EXPECT_EQ(f.step(-2.5f, c.dt, 0.0f), -2.5f) << "stiffness " << c.stiffness << " dt " << c.dt;
        EXPECT_EQ(f.position, -2.5f);
        EXPECT_EQ(f.velocity, 0.0f);
        EXPECT_EQ(f.step(4.0f, c.dt, 0.0f), 4.0f);
    }
}

TEST(SpringFollower, ZeroTimeStepChangesNothing) {
    SpringFollower f = kx::restingFollower(40.0f);
    f.position = 0.3f;
    f.velocity = 2.0f;
    EXPECT_EQ(f.step(10.0f, 0.0f, 0.0f), 0.3f);
    EXPECT_EQ(f.position, 0.3f);
    EXPECT_EQ(f.velocity, 2.0f);
}

TEST(SpringFollower, FirstStepFromRestHasSinglePrecisionRounding) {
    // h = 1/120. First half step: position stays 0, velocity = (1 × 40) × h ≈ 0.33333.
    // Second: position = h × 0.33333 ≈ 0.0027778, velocity = ((1 − 0.0027778) × 40
    // − 0.33333 × 2√40) × h + 0.33333 ≈ 0.6306. Rounding every operation to single
    // precision in that order gives the bit patterns below; the velocity's last bit
    // differs (…49) when the arithmetic is done in double or with fused multiply-adds.
    SpringFollower f = kx::restingFollower(40.0f);
    EXPECT_EQ(bitsOf(f.damping), bitsOf(12.649111f));
    const float position = f.step(1.0f, 1.0f / 60.0f, 0.0f);
    EXPECT_NEAR(position, 0.0027778f, 1e-7f);
    EXPECT_NEAR(f.velocity, 0.6306f, 1e-4f);
    EXPECT_EQ(bitsOf(position), 0x3b360b62u);
    EXPECT_EQ(bitsOf(f.velocity), 0x3f216f4au);
    // The second call is the first whose position update starts away from 0; a
    // fused h × velocity + position would end in …32.
    EXPECT_EQ(bitsOf(f.step(1.0f, 1.0f / 60.0f, 0.0f)), 0x3c7dc734u);
}

TEST(SpringFollower, SettlesOnTheTargetWithoutOvershoot) {
    SpringFollower f = kx::restingFollower(20.0f);
    float highest = 0.0f;
    for (int i = 0; i < 600; ++i) highest = std::fmax(highest, f.step(2.0f, 1.0f / 60.0f, 0.0f));
    EXPECT_NEAR(f.position, 2.0f, 1e-4f);
    EXPECT_LE(highest, 2.0f + 1e-4f);
}

TEST(SpringFollower, VelocityLimit) {
    // Zero means no bound: a far target drives the velocity far beyond any small value.
    SpringFollower free = kx::restingFollower(40.0f);
    free.step(1000.0f, 0.1f, 0.0f);
    EXPECT_GT(free.velocity, 100.0f);

    // With limit 2 the clamp acts after each half step: from rest the first half
    // step clamps the velocity to ±2, so the second moves the position by h × 2 = 0.1.
    for (const float target : {1000.0f, -1000.0f}) {
        SpringFollower f = kx::restingFollower(40.0f);
        const float sign = target > 0.0f ? 1.0f : -1.0f;
        EXPECT_FLOAT_EQ(f.step(target, 0.1f, 2.0f), sign * 0.1f);
        EXPECT_EQ(f.velocity, sign * 2.0f);
        for (int i = 0; i < 20; ++i) {
            f.step(target, 0.1f, 2.0f);
            EXPECT_LE(std::fabs(f.velocity), 2.0f);
        }
    }
}
