// KXUpdateMotion: one frame of the motion model. Lean becomes turning and
// heading, pedal speed becomes forward speed, slope or flight direction becomes
// pitch and roll, each smoothed by a follower of the motion state.
//
// Everything is single precision with the operations in a fixed order; terms
// such as `normalY * 0.0f` are kept on purpose, because they carry NaN and
// infinity (and the sign of zero) exactly as the full dot product would.
#include <bit>
#include <cmath>
#include <cstdint>

#include "KXPlugin.h"
#include "motion/motion_state.h"
#include "plugin/export_boundary.h"
#include "plugin/plugin_state.h"

namespace kx {
namespace {

// One unit in the last place above the float nearest to 180/pi.
constexpr float kDegreesPerRadian = std::bit_cast<float>(std::uint32_t{0x42652EE2u});

constexpr float kMaxPitchSine = 0.707f;  // about 45 degrees
constexpr float kMaxPedalDrive = 15.0f;  // bike units, before speedFactor
constexpr float kFastPedalSpeed = 7.0f;  // above this the turn narrows with speed
constexpr float kMaxLift = 7.0f;         // largest vertical speed the ride-height floor asks for

// Did the avatar move continuously since the previous update, rather than
// being placed elsewhere? Each horizontal displacement (world units) must be
// below twice the distance the signed velocity component (model units) covers
// in one frame; a component that is zero or negative fails.
bool movedContinuously(float positionX, float positionZ, float mx, float mz, float deltaTime) {
    return (mx * 2.0f) * deltaTime > std::fabs(positionX - lastPositionX) &&
           (mz * 2.0f) * deltaTime > std::fabs(positionZ - lastPositionZ);
}

float bounded(float x, float limit) {
    if (-limit > x) return -limit;
    if (x > limit) return limit;
    return x;
}

void updateMotion(const MotionInput& in, MotionOutput& out) {
    const float dt = in.deltaTime;

    // ---- turning ----
    float r;
    if (in.lean > 0.0f)
        r = (std::pow(in.lean, 1.5f) * in.leanGain) * 3.0f;
    else
        r = (std::pow(-in.lean, 1.5f) * in.leanGain) * -3.0f;
    out.turnInput = r;

    float p = in.pedalSpeed;
    // Riding backwards mirrors the turn; the ramp is the value from the last frame.
    float v = directionRamp * r;
    float a = std::fabs(pedalSpeedFollower.position);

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
    turnFollower.step(v, dt, 0.0f);
    const float turn = turnFollower.position;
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
    yawRateFollower.step(w, dt, 0.0f);
    const float heading = yawRateFollower.position * dt + in.heading;
    out.heading = heading;
    out.yawRate = yawRateFollower.position;

    const float psi = turn + heading;
    const float cosPsi = std::cos(psi);
    const float sinPsi = std::sin(psi);

    // ---- surface, pitch and roll ----
    const float mx = in.velocityX / in.worldScale;
    const float my = in.velocityY / in.worldScale;
    const float mz = in.velocityZ / in.worldScale;
    float forward = (mx * cosPsi + my * 0.0f) + mz * sinPsi;
    if (!(forward > 0.0f)) forward = 0.0f;

    // Landing on the surface faster than the speed follower: take the landing speed.
    if (!wasSurfaceMode && in.surfaceMode && speedFollower.position > 0.0f &&
        forward > speedFollower.position) {
        speedFollower.position = forward;
        speedFollower.velocity = 0.0f;
        if (in.speedFactor > 0.0f) {
            pedalSpeedFollower.velocity = 0.0f;
            pedalSpeedFollower.position = forward / in.speedFactor;
        }
    }
    wasSurfaceMode = in.surfaceMode != 0;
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
    pitchFollower.stiffness = sigma > pitchFollower.position ? 10.0f : 20.0f;
    pitchFollower.damping = 2.0f * std::sqrt(pitchFollower.stiffness);
    pitchFollower.step(sigma, dt, 0.0f);
    rollFollower.step(rho, dt, 0.0f);
    out.pitch = pitchFollower.position;
    out.roll = rollFollower.position;

    out.yawDegrees = 90.0f - ((turn * in.turnViewGain) + heading) * kDegreesPerRadian;
    out.pitchDegrees = in.pitchEnabled ? std::asin(pitchFollower.position) * kDegreesPerRadian : 0.0f;
    out.rollDegrees = in.rollEnabled ? std::asin(-rollFollower.position) * kDegreesPerRadian : 0.0f;

    // ---- speed ----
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
        const float e = pitchFollower.position;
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
    const float d = rampTarget - directionRamp;
    const float u = directionRampRate * dt;
    if (d > 0.0f) {
        directionRamp = directionRamp + u;
        if (d - u < 0.0f) directionRamp = rampTarget;
    } else if (d < 0.0f) {
        directionRamp = directionRamp - u;
        if (u + d > 0.0f) directionRamp = rampTarget;
    }

    // Wired tilde bikes and type-3 bikes roll smoothly through zero into reverse.
    if (tildeLink.load() != 0 || typeThreeBike.load() != 0)
        drive = drive * directionRamp;
    else if (reversing)
        drive = -drive;

    float q = pedalSpeedFollower.step(drive, dt, 0.0f);
    q = bounded(q, kMaxPedalDrive);
    q = q * in.speedFactor;
    if (in.holdTolerance > 0.0f && in.holdSpeed > 0.001f &&
        in.holdTolerance > std::fabs(q - in.holdSpeed) / in.holdSpeed)
        q = in.holdSpeed;
    q = bounded(q, in.maxSpeed);

    float speed = speedFollower.step(q, dt, 0.0f);
    // Momentum in flight: never slower than the avatar already moves (the follower keeps its own).
    if (!in.surfaceMode && in.keepMomentum && forward > speed && in.speedFactor * in.maxSpeed > forward)
        speed = forward;
    out.speed = speed;

    // ---- vertical motion, position and velocity ----
    if (in.surfaceMode && climb > 0.0f) {
        float h = 1.0f - std::fabs(rho) * 0.3f;
        if (!(h > 0.7f)) h = 0.7f;
        climb = climb * h;
    }
    const float vertical = bounded(climb, in.maxClimbRate);

    out.positionX = in.positionX;
    out.positionZ = in.positionZ;
    out.positionY = in.positionY;
    const float maxRise = dt * in.maxClimbRate;
    // A NaN last position counts as present, as any non-zero value does.
    if (lastPositionX != 0.0f && lastPositionY != 0.0f &&
        movedContinuously(in.positionX, in.positionZ, mx, mz, dt) &&
        std::fabs(in.positionY - lastPositionY) > maxRise) {
        out.positionY = in.positionY > lastPositionY ? maxRise + lastPositionY : lastPositionY - maxRise;
    }
    lastPositionX = in.positionX;
    lastPositionY = out.positionY;
    lastPositionZ = in.positionZ;

    out.velocityX = (cosPsi * speed) * in.worldScale;
    out.velocityY = vertical * in.worldScale;
    out.velocityZ = (sinPsi * speed) * in.worldScale;
}

}  // namespace
}  // namespace kx

extern "C" KX_API void KXUpdateMotion(const MotionInput* input, MotionOutput* output) try {
    if (input == nullptr || output == nullptr) return;
    // Work on copies: the host's records may be read and written in any order
    // without the two aliasing each other.
    const MotionInput in = *input;
    MotionOutput out{};
    kx::updateMotion(in, out);
    *output = out;
} catch (...) {
    kx::exportFailed("KXUpdateMotion");
}
