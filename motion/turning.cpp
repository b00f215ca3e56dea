// Turning: lean becomes a turn, the turn a yaw rate, the yaw rate a heading.
#include <cmath>

#include "motion/motion_steps.h"

namespace kx {
namespace {

constexpr float kFastPedalSpeed = 7.0f;  // above this the turn narrows with speed

}  // namespace

Steering updateTurning(MotionState& motion, const MotionInput& in, MotionOutput& out) {
    const float dt = in.deltaTime;

    float r;
    if (in.lean > 0.0f)
        r = (std::pow(in.lean, 1.5f) * in.leanGain) * 3.0f;
    else
        r = (std::pow(-in.lean, 1.5f) * in.leanGain) * -3.0f;
    out.turnInput = r;

    float p = in.pedalSpeed;
    // Riding backwards mirrors the turn; the ramp is the value from the last frame.
    float v = motion.directionRamp * r;
    float a = std::fabs(motion.pedalSpeedFollower.position);

    if (in.speedFactor == 0.0f) {
        a = 0.0f;
        p = 0.0f;
    } else if (a > kFastPedalSpeed) {
        v = std::asin(std::sin(v) * (kFastPedalSpeed / a));
    }
    v = bounded(v, in.maxTurn);
    if (a < 1.0f) {
        const float f = a > in.minTurnFactor ? a : in.minTurnFactor;
        v = v * f;
    }
    motion.turnFollower.step(v, dt, 0.0f);
    const float turn = motion.turnFollower.position;
    out.turn = turn;

    // The heading may only turn in the direction of turnLimit, at most by its magnitude.
    const float s = in.turnLimit;
    float w = 0.0f;
    if (in.turnEnabled) {
        if (s > 0.0f && turn > 0.0f)
            w = s > turn ? turn : s;
        else if (s < 0.0f && turn < 0.0f)
            w = turn > s ? turn : s;
    }
    if (in.surfaceMode && !in.fullTurnWhenSlow && a < 1.0f) w = w * a;
    motion.yawRateFollower.step(w, dt, 0.0f);
    const float heading = motion.yawRateFollower.position * dt + in.heading;
    out.heading = heading;
    out.yawRate = motion.yawRateFollower.position;
    out.yawDegrees = 90.0f - ((turn * in.turnViewGain) + heading) * kDegreesPerRadian;

    const float psi = turn + heading;
    return Steering{r, p, std::cos(psi), std::sin(psi)};
}

}  // namespace kx
