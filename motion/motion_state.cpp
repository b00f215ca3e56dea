// KXResetMotion, KXSetTurnSettleTime, KXResetSpeed and the motion state itself.
#include "motion/motion_state.h"

#include <cmath>

#include "KXPlugin.h"
#include "plugin/export_boundary.h"

namespace kx {

// Load-time values are the reset values, so an update before KXInit is sane.
SpringFollower turnFollower = restingFollower(40.0f);
SpringFollower yawRateFollower = restingFollower(40.0f);
SpringFollower pedalSpeedFollower = restingFollower(20.0f / 3.0f);
SpringFollower speedFollower = restingFollower(40.0f);
SpringFollower pitchFollower = restingFollower(20.0f);
SpringFollower rollFollower = restingFollower(20.0f);

float directionRamp = 1.0f;
float directionRampRate = 1.0f;
bool wasSurfaceMode = false;

float lastPositionX = 0.0f;
float lastPositionY = 0.0f;
float lastPositionZ = 0.0f;

}  // namespace kx

using namespace kx;

extern "C" KX_API void KXResetMotion(void) try {
    turnFollower = restingFollower(40.0f);
    yawRateFollower = restingFollower(40.0f);
    pedalSpeedFollower = restingFollower(20.0f / 3.0f);
    speedFollower = restingFollower(40.0f);
    pitchFollower = restingFollower(20.0f);
    rollFollower = restingFollower(20.0f);
    directionRamp = 1.0f;
    directionRampRate = 1.0f;
    wasSurfaceMode = false;
    lastPositionX = 0.0f;
    lastPositionY = 0.0f;
    lastPositionZ = 0.0f;
} catch (...) {
    exportFailed("KXResetMotion");
}

extern "C" KX_API void KXSetTurnSettleTime(float seconds) try {
    // Position and velocity are kept: the turn carries on from where it is.
    if (seconds > 0.0f) {
        turnFollower.stiffness = 20.0f / seconds;
        turnFollower.damping = 2.0f * std::sqrt(turnFollower.stiffness);
    } else {
        // 0, negative or NaN: the turn follows the lean unsmoothed.
        turnFollower.stiffness = 0.0f;
        turnFollower.damping = 0.0f;
    }
} catch (...) {
    exportFailed("KXSetTurnSettleTime");
}

extern "C" KX_API void KXResetSpeed(float speed) try {
    // Keep the pedal-to-speed ratio (1 / speedFactor in steady riding) across
    // the jump; a speed follower at rest or running backwards gives no ratio.
    const float ratio =
        speedFollower.position > 0.0f ? pedalSpeedFollower.position / speedFollower.position : 1.0f;
    speedFollower.velocity = 0.0f;
    speedFollower.position = speed;
    pedalSpeedFollower.velocity = 0.0f;
    pedalSpeedFollower.position = ratio * speed;
} catch (...) {
    exportFailed("KXResetSpeed");
}
