// The tuning and the speed jump that act on the motion state between frames.
#include "motion/motion_state.h"

#include <cmath>

namespace kx {

void setTurnSettleTime(MotionState& motion, float seconds) {
    SpringFollower& turn = motion.turnFollower;
    if (seconds > 0.0f) {
        turn.stiffness = 20.0f / seconds;
        turn.damping = 2.0f * std::sqrt(turn.stiffness);
    } else {
        // 0, negative or NaN: the turn follows the lean unsmoothed.
        turn.stiffness = 0.0f;
        turn.damping = 0.0f;
    }
}

void resetSpeed(MotionState& motion, float speed) {
    SpringFollower& forward = motion.speedFollower;
    SpringFollower& pedal = motion.pedalSpeedFollower;
    // Keep the pedal-to-speed ratio (1 / speedFactor in steady riding) across
    // the jump; a speed follower at rest or running backwards gives no ratio.
    const float ratio = forward.position > 0.0f ? pedal.position / forward.position : 1.0f;
    forward.velocity = 0.0f;
    forward.position = speed;
    pedal.velocity = 0.0f;
    pedal.position = ratio * speed;
}

}  // namespace kx
