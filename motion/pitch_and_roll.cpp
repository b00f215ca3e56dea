// Pitch and roll: on the surface they follow the surface normal, in flight the
// pitch follows the direction of flight over a ride-height floor.
#include <cmath>

#include "motion/motion_steps.h"

namespace kx {
namespace {

constexpr float kMaxPitchSine = 0.707f;  // about 45 degrees
constexpr float kMaxLift = 7.0f;         // largest vertical speed the ride-height floor asks for

}  // namespace

Attitude updatePitchAndRoll(MotionState& motion, const MotionInput& in, const Steering& steering,
                            MotionOutput& out) {
    const float dt = in.deltaTime;
    const float cosPsi = steering.cosTravel;
    const float sinPsi = steering.sinTravel;

    const float mx = in.velocityX / in.worldScale;
    const float my = in.velocityY / in.worldScale;
    const float mz = in.velocityZ / in.worldScale;
    float forward = (mx * cosPsi + my * 0.0f) + mz * sinPsi;
    if (!(forward > 0.0f)) forward = 0.0f;

    // Landing on the surface faster than the speed follower: take the landing speed.
    if (!motion.wasSurfaceMode && in.surfaceMode && motion.speedFollower.position > 0.0f &&
        forward > motion.speedFollower.position) {
        motion.speedFollower.position = forward;
        motion.speedFollower.velocity = 0.0f;
        if (in.speedFactor > 0.0f) {
            motion.pedalSpeedFollower.velocity = 0.0f;
            motion.pedalSpeedFollower.position = forward / in.speedFactor;
        }
    }
    motion.wasSurfaceMode = in.surfaceMode != 0;
    out.lifted = 0;

    float sigma = 0.0f;
    float rho = 0.0f;
    float climb = my;
    if (in.hasNormal) {
        sigma = (in.normalX * cosPsi + in.normalY * 0.0f) + in.normalZ * sinPsi;
        if (in.surfaceMode) {
            rho = (-cosPsi) * in.normalZ + (in.normalX * sinPsi + in.normalY * 0.0f);
        } else {
            // Ride-height floor: rise when closer to the surface than rideHeight.
            const float n = std::sqrt((my * my + mx * mx) + mz * mz);
            float lift =
                -(n * sigma) - (in.groundDistance / in.worldScale - in.rideHeight) * in.rideHeightGain;
            if (lift > kMaxLift) lift = kMaxLift;
            if (lift > climb) {
                climb = lift;
                out.lifted = 1;
            }
        }
    }
    if (!in.surfaceMode) {
        // In flight the pitch follows the direction of flight.
        const float n = std::sqrt((climb * climb + mx * mx) + mz * mz);
        sigma = n > 0.0f ? -(climb / n) : 0.0f;
    }
    sigma = bounded(sigma, kMaxPitchSine);

    // Tipping forward (towards a descent) is slower than tipping back.
    SpringFollower& pitch = motion.pitchFollower;
    SpringFollower& roll = motion.rollFollower;
    pitch.stiffness = sigma > pitch.position ? 10.0f : 20.0f;
    pitch.damping = 2.0f * std::sqrt(pitch.stiffness);
    pitch.step(sigma, dt, 0.0f);
    roll.step(rho, dt, 0.0f);
    out.pitch = pitch.position;
    out.roll = roll.position;

    out.pitchDegrees = in.pitchEnabled ? std::asin(pitch.position) * kDegreesPerRadian : 0.0f;
    out.rollDegrees = in.rollEnabled ? std::asin(-roll.position) * kDegreesPerRadian : 0.0f;

    return Attitude{forward, climb, rho};
}

}  // namespace kx
