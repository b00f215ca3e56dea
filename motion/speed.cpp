// Speed: pedal speed becomes a drive, shaped by reverse, lean and slope, then
// smoothed into the forward speed.
#include <cmath>

#include "motion/motion_steps.h"

namespace kx {
namespace {

constexpr float kMaxPedalDrive = 15.0f;  // bike units, before speedFactor

}  // namespace

float updateSpeed(MotionState& motion, const MotionInput& in, const Steering& steering,
                  const Attitude& attitude, bool rampedReverse, MotionOutput& out) {
    const float dt = in.deltaTime;
    const float r = steering.turnInput;
    const float rho = attitude.rollTarget;
    const float forward = attitude.forward;
    float p = steering.pedalSpeed;

    const bool reversing = (in.reverseOnBackpedal && 0.0f > p) || in.reverse;
    if (reversing) p = p * 0.5f;
    float drive = in.ignorePedals ? 0.0f : std::fabs(p);

    // Leaning beyond maxTurn slows the rider: half drive at 2 x maxTurn, none at 3 x.
    const float absR = std::fabs(r);
    if (absR > in.maxTurn) {
        float f = 1.0f - ((absR - in.maxTurn) * 0.5f) / in.maxTurn;
        if (0.0f > f)
            f = 0.0f;
        else if (f > 1.0f)
            f = 1.0f;
        drive = drive * f;
    }

    if (!in.surfaceMode) {
        out.slopeFactor = 1.0f;
    } else {
        const float e = motion.pitchFollower.position;
        float g;
        if (e > 0.0f) {
            g = e * in.downhillGain + 1.0f;
            if (!(1.5f > g)) g = 1.5f;
        } else {
            g = e * in.uphillGain + 1.0f;
            if (!(g > 0.5f)) g = 0.5f;
        }
        float k = 1.0f - std::fabs(rho) * 0.7f;
        if (!(k > 0.3f)) k = 0.3f;
        k = k * g;
        if (!(k > 0.3f)) k = 0.3f;
        if (in.reportSlopeFactor) {
            out.slopeFactor = 1.0f / k;
        } else {
            out.slopeFactor = 1.0f;
            drive = drive * k;
        }
    }

    // The ramp moves towards the travel direction at directionRampRate per second.
    const float rampTarget = reversing ? -1.0f : 1.0f;
    const float d = rampTarget - motion.directionRamp;
    const float u = motion.directionRampRate * dt;
    if (d > 0.0f) {
        motion.directionRamp = motion.directionRamp + u;
        if (d - u < 0.0f) motion.directionRamp = rampTarget;
    } else if (d < 0.0f) {
        motion.directionRamp = motion.directionRamp - u;
        if (u + d > 0.0f) motion.directionRamp = rampTarget;
    }

    // A ramped bike rolls smoothly through zero into reverse.
    if (rampedReverse)
        drive = drive * motion.directionRamp;
    else if (reversing)
        drive = -drive;

    float q = motion.pedalSpeedFollower.step(drive, dt, 0.0f);
    q = bounded(q, kMaxPedalDrive);
    q = q * in.speedFactor;
    if (in.holdTolerance > 0.0f && in.holdSpeed > 0.001f &&
        in.holdTolerance > std::fabs(q - in.holdSpeed) / in.holdSpeed)
        q = in.holdSpeed;
    q = bounded(q, in.maxSpeed);

    float speed = motion.speedFollower.step(q, dt, 0.0f);
    // Momentum in flight: never slower than the avatar already moves (the follower keeps its own).
    if (!in.surfaceMode && in.keepMomentum && forward > speed && in.speedFactor * in.maxSpeed > forward)
        speed = forward;
    out.speed = speed;
    return speed;
}

}  // namespace kx
