#pragma once
// One frame of the motion model (KXUpdateMotion without its null checks).
#include "KXPlugin.h"
#include "motion/motion_state.h"

namespace kx {

// Steps `motion` by one frame of `input` and fills every field of `output`;
// the two records may be the same memory. `rampedReverse`: the bike rolls
// smoothly through zero into reverse (the wired tilde bike and type-3 bikes)
// instead of flipping the drive's sign at once.
void updateMotion(MotionState& motion, const MotionInput& input, bool rampedReverse, MotionOutput& output);

}  // namespace kx
