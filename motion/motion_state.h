#pragma once
// The motion model's memory between frames. Touched only on the host's thread
// (KXUpdateMotion, KXResetMotion, KXResetSpeed, KXSetTurnSettleTime), so these
// are plain variables.
#include "motion/spring_follower.h"

namespace kx {

extern SpringFollower turnFollower;        // smoothed turn derived from the lean (rad)
extern SpringFollower yawRateFollower;     // smoothed yaw rate that changes the heading (rad/s)
extern SpringFollower pedalSpeedFollower;  // smoothed pedal speed, bike speed units
extern SpringFollower speedFollower;       // smoothed forward speed, model units
extern SpringFollower pitchFollower;       // smoothed sine of the pitch
extern SpringFollower rollFollower;        // smoothed sine of the roll

extern float directionRamp;      // travel direction factor, +1 forward to -1 reverse
extern float directionRampRate;  // units per second that directionRamp moves
extern bool wasSurfaceMode;      // surfaceMode of the previous update

// Position of the previous update (X and Z as given, Y as limited). A 0 in X
// or Y means there was none, so the first update after a reset never limits
// the height.
extern float lastPositionX;
extern float lastPositionY;
extern float lastPositionZ;

}  // namespace kx
