// One frame of the motion model. Lean becomes turning and heading, pedal speed
// becomes forward speed, slope or flight direction becomes pitch and roll,
// each smoothed by a follower of the motion state.
//
// Everything is single precision with the operations in a fixed order; terms
// such as `normalY * 0.0f` are kept on purpose, because they carry NaN and
// infinity (and the sign of zero) exactly as the full dot product would.
#include "motion/motion_update.h"

#include "motion/motion_steps.h"

namespace kx {

void updateMotion(MotionState& motion, const MotionInput& input, bool rampedReverse, MotionOutput& output) {
    // Work on copies: the host's records may be read and written in any order
    // without the two aliasing each other.
    MotionInput in = input;
    // The followers are explicit steps. The stiffest ones (40/s²) follow without
    // ringing only while a step stays within 1/sqrt(40) ≈ 0.158 s, and grow
    // without bound beyond 0.26 s: a longer frame counts as the bound. A NaN
    // frame time stays NaN, as before.
    if (in.deltaTime > KX_MAX_FRAME_TIME) in.deltaTime = KX_MAX_FRAME_TIME;
    MotionOutput out{};
    // Each stage reads the followers as the stages before it left them.
    const Steering steering = updateTurning(motion, in, out);
    const Attitude attitude = updatePitchAndRoll(motion, in, steering, out);
    const float speed = updateSpeed(motion, in, steering, attitude, rampedReverse, out);
    updateHeightAndVelocity(motion, in, steering, attitude, speed, out);
    output = out;
}

}  // namespace kx
