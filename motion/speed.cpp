// Speed: pedal speed becomes a drive, shaped by reverse, lean and slope, then
// smoothed into the forward speed.
#include <cmath>

#include "motion/motion_steps.h"

namespace kx {
namespace {

constexpr float kMaxPedalDrive = 15.0f;  // bike units, before speedFactor

// The rider goes backwards: pedalling backwards where that reverses, or
// reverse asked for outright.
bool reversing(const MotionInput& in, float pedalSpeed) {
    return (in.reverseOnBackpedal && 0.0f > pedalSpeed) || in.reverse;
}

// The unsigned drive from the pedals: half speed in reverse, none while the
// pedals are ignored.
float pedalDrive(const MotionInput& in, float pedalSpeed, bool reverse) {
    if (reverse) pedalSpeed = pedalSpeed * 0.5f;
    return in.ignorePedals ? 0.0f : std::fabs(pedalSpeed);
}

// Leaning beyond maxTurn slows the rider: half drive at 2 x maxTurn, none at 3 x.
float leanSlowdown(const MotionInput& in, float turnInput, float drive) {
    const float absR = std::fabs(turnInput);
    if (absR > in.maxTurn) {
        float f = 1.0f - ((absR - in.maxTurn) * 0.5f) / in.maxTurn;
        if (0.0f > f)
            f = 0.0f;
        else if (f > 1.0f)
            f = 1.0f;
        drive = drive * f;
    }
    return drive;
}

// On a surface, uphill, downhill and a steep roll slow or speed the rider;
// the factor is applied to the drive or reported for the host to apply.
float slopeDrive(const MotionState& motion, const MotionInput& in, float rollTarget, float drive,
                 MotionOutput& out) {
    if (!in.surfaceMode) {
        out.slopeFactor = 1.0f;
        return drive;
    }
    const float e = motion.pitchFollower.position;
    float g;
    if (e > 0.0f) {
        g = e * in.downhillGain + 1.0f;
        if (!(1.5f > g)) g = 1.5f;
    } else {
        g = e * in.uphillGain + 1.0f;
        if (!(g > 0.5f)) g = 0.5f;
    }
    float k = 1.0f - std::fabs(rollTarget) * 0.7f;
    if (!(k > 0.3f)) k = 0.3f;
    k = k * g;
    if (!(k > 0.3f)) k = 0.3f;
    if (in.reportSlopeFactor) {
        out.slopeFactor = 1.0f / k;
        return drive;
    }
    out.slopeFactor = 1.0f;
    return drive * k;
}

// The ramp moves towards the travel direction at directionRampRate per second.
void stepDirectionRamp(MotionState& motion, bool reverse, float dt) {
    const float rampTarget = reverse ? -1.0f : 1.0f;
    const float d = rampTarget - motion.directionRamp;
    const float u = motion.directionRampRate * dt;
    if (d > 0.0f) {
        motion.directionRamp = motion.directionRamp + u;
        if (d - u < 0.0f) motion.directionRamp = rampTarget;
    } else if (d < 0.0f) {
        motion.directionRamp = motion.directionRamp - u;
        if (u + d > 0.0f) motion.directionRamp = rampTarget;
    }
}

// The drive's sign: a ramped bike rolls smoothly through zero into reverse,
// any other turns round at once.
float signedDrive(const MotionState& motion, float drive, bool reverse, bool rampedReverse) {
    if (rampedReverse) return drive * motion.directionRamp;
    return reverse ? -drive : drive;
}

// The smoothed pedal drive as a speed in model units: bounded, held at
// holdSpeed when within its tolerance, at most maxSpeed.
float targetSpeed(MotionState& motion, const MotionInput& in, float drive) {
    float q = motion.pedalSpeedFollower.step(drive, in.deltaTime, 0.0f);
    q = bounded(q, kMaxPedalDrive);
    q = q * in.speedFactor;
    if (in.holdTolerance > 0.0f && in.holdSpeed > 0.001f &&
        in.holdTolerance > std::fabs(q - in.holdSpeed) / in.holdSpeed)
        q = in.holdSpeed;
    return bounded(q, in.maxSpeed);
}

// The forward speed follows the target. Momentum in flight: never slower than
// the avatar already moves (the follower keeps its own).
float forwardSpeed(MotionState& motion, const MotionInput& in, float target, float forward) {
    float speed = motion.speedFollower.step(target, in.deltaTime, 0.0f);
    if (!in.surfaceMode && in.keepMomentum && forward > speed && in.speedFactor * in.maxSpeed > forward)
        speed = forward;
    return speed;
}

}  // namespace

float updateSpeed(MotionState& motion, const MotionInput& in, const Steering& steering,
                  const Attitude& attitude, bool rampedReverse, MotionOutput& out) {
    const bool reverse = reversing(in, steering.pedalSpeed);
    float drive = pedalDrive(in, steering.pedalSpeed, reverse);
    drive = leanSlowdown(in, steering.turnInput, drive);
    drive = slopeDrive(motion, in, attitude.rollTarget, drive, out);
    stepDirectionRamp(motion, reverse, in.deltaTime);
    drive = signedDrive(motion, drive, reverse, rampedReverse);
    const float speed = forwardSpeed(motion, in, targetSpeed(motion, in, drive), attitude.forward);
    out.speed = speed;
    return speed;
}

}  // namespace kx
