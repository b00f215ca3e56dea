#pragma once
// The motion model's memory between frames. Written on the host's thread only
// (KXUpdateMotion, KXResetMotion, KXResetSpeed, KXSetTurnSettleTime), so the
// fields are plain. A default-constructed state is the reset state.
#include "motion/spring_follower.h"

namespace kx {

struct MotionState {
    // Smoothed turn derived from the lean (rad) and the yaw rate that changes
    // the heading (rad/s).
    SpringFollower turnFollower = restingFollower(40.0f);
    SpringFollower yawRateFollower = restingFollower(40.0f);
    // Smoothed pedal speed (bike speed units) and forward speed (model units).
    SpringFollower pedalSpeedFollower = restingFollower(20.0f / 3.0f);
    SpringFollower speedFollower = restingFollower(40.0f);
    // Smoothed sines of the pitch and the roll.
    SpringFollower pitchFollower = restingFollower(20.0f);
    SpringFollower rollFollower = restingFollower(20.0f);

    float directionRamp = 1.0f;      // travel direction factor, +1 forward to -1 reverse
    float directionRampRate = 1.0f;  // units per second that directionRamp moves
    bool wasSurfaceMode = false;     // surfaceMode of the previous update

    // Position of the previous update (X and Z as given, Y as limited). A 0 in
    // X or Y means there was none, so the first update after a reset never
    // limits the height.
    float lastPositionX = 0.0f;
    float lastPositionY = 0.0f;
    float lastPositionZ = 0.0f;
};

// KXSetTurnSettleTime: retunes the turn follower only; its position and
// velocity carry on.
void setTurnSettleTime(MotionState& motion, float seconds);

// KXResetSpeed: the forward speed at once, the pedal follower rescaled.
void resetSpeed(MotionState& motion, float speed);

}  // namespace kx
