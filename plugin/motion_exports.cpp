// KXUpdateMotion, KXResetMotion, KXSetTurnSettleTime and KXResetSpeed: the
// motion model on the plugin's motion state.
#include "KXPlugin.h"
#include "link/connection.h"
#include "motion/motion_state.h"
#include "motion/motion_update.h"
#include "plugin/export_boundary.h"
#include "plugin/plugin.h"
#include "protocols/connected_bike.h"

using namespace kx;

extern "C" KX_API void KXUpdateMotion(const MotionInput* input, MotionOutput* output) try {
    if (input == nullptr || output == nullptr) return;
    // Wired tilde bikes and type-3 bikes roll smoothly through zero into reverse.
    const bool rampedReverse =
        activeLink().tildeLink.load() != 0 || connectedBike().typeThreeBike.load() != 0;
    updateMotion(plugin.motion, *input, rampedReverse, *output);
} catch (...) {
    exportFailed("KXUpdateMotion");
}

extern "C" KX_API void KXResetMotion(void) try { plugin.motion = MotionState{}; } catch (...) {
    exportFailed("KXResetMotion");
}

extern "C" KX_API void KXSetTurnSettleTime(float seconds) try {
    setTurnSettleTime(plugin.motion, seconds);
} catch (...) {
    exportFailed("KXSetTurnSettleTime");
}

extern "C" KX_API void KXResetSpeed(float speed) try { resetSpeed(plugin.motion, speed); } catch (...) {
    exportFailed("KXResetSpeed");
}
