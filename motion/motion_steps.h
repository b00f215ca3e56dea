#pragma once
// The four stages of one motion update, in the order updateMotion runs them:
// turning, then pitch and roll, then speed, then height and velocity. Each
// stage writes its outputs and steps the followers of the state it is given;
// the records carry the intermediate values a later stage reads.
#include <bit>
#include <cstdint>

#include "KXPlugin.h"
#include "motion/motion_state.h"

namespace kx {

// What turning hands on.
struct Steering {
    float turnInput;   // the lean after the lean curve
    float pedalSpeed;  // the input pedal speed, 0 when speedFactor is 0
    float cosTravel;   // direction of travel (turn plus new heading)
    float sinTravel;
};

// What pitch and roll hand on.
struct Attitude {
    float forward;     // forward velocity along the direction of travel, never negative
    float climb;       // vertical speed asked for, model units per second
    float rollTarget;  // sine of the roll the surface asks for
};

Steering updateTurning(MotionState& motion, const MotionInput& in, MotionOutput& out);
Attitude updatePitchAndRoll(MotionState& motion, const MotionInput& in, const Steering& steering,
                            MotionOutput& out);
// Returns the new forward speed, model units per second. `rampedReverse` as
// for updateMotion.
float updateSpeed(MotionState& motion, const MotionInput& in, const Steering& steering,
                  const Attitude& attitude, bool rampedReverse, MotionOutput& out);
void updateHeightAndVelocity(MotionState& motion, const MotionInput& in, const Steering& steering,
                             const Attitude& attitude, float speed, MotionOutput& out);

// One unit in the last place above the float nearest to 180/pi.
inline constexpr float kDegreesPerRadian = std::bit_cast<float>(std::uint32_t{0x42652EE2u});

// x within [-limit, limit]; NaN stays NaN.
inline float bounded(float x, float limit) {
    if (-limit > x) return -limit;
    if (x > limit) return limit;
    return x;
}

}  // namespace kx
