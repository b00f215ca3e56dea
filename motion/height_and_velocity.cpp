// Height and velocity: the vertical speed, the height limited in its rate of
// change, and the velocity the avatar is to move with.
#include <cmath>

#include "motion/motion_steps.h"

namespace kx {
namespace {

// Did the avatar move continuously since the previous update, rather than
// being placed elsewhere? The horizontal distance moved must be below twice
// the distance the horizontal velocity covers in one frame. Both are
// magnitudes in world units, so the test holds at every heading and world
// scale; a NaN fails it.
bool movedContinuously(const MotionState& motion, const MotionInput& in) {
    const float dx = in.positionX - motion.lastPositionX;
    const float dz = in.positionZ - motion.lastPositionZ;
    const float reach = 2.0f * in.deltaTime;
    return dx * dx + dz * dz < (reach * reach) * (in.velocityX * in.velocityX + in.velocityZ * in.velocityZ);
}

}  // namespace

void updateHeightAndVelocity(MotionState& motion, const MotionInput& in, const Steering& steering,
                             const Attitude& attitude, float speed, MotionOutput& out) {
    const float dt = in.deltaTime;
    const float rho = attitude.rollTarget;
    float climb = attitude.climb;

    if (in.surfaceMode && climb > 0.0f) {
        float h = 1.0f - std::fabs(rho) * 0.3f;
        if (!(h > 0.7f)) h = 0.7f;
        climb = climb * h;
    }
    const float vertical = bounded(climb, in.maxClimbRate);

    out.positionX = in.positionX;
    out.positionZ = in.positionZ;
    out.positionY = in.positionY;
    // Heights are in world units: the allowed change is scaled like the vertical speed bound.
    const float maxRise = (dt * in.maxClimbRate) * in.worldScale;
    // A NaN last position counts as present, as any non-zero value does.
    if (motion.lastPositionX != 0.0f && motion.lastPositionY != 0.0f && movedContinuously(motion, in) &&
        std::fabs(in.positionY - motion.lastPositionY) > maxRise) {
        out.positionY = in.positionY > motion.lastPositionY ? maxRise + motion.lastPositionY
                                                            : motion.lastPositionY - maxRise;
    }
    motion.lastPositionX = in.positionX;
    motion.lastPositionY = out.positionY;
    motion.lastPositionZ = in.positionZ;

    out.velocityX = (steering.cosTravel * speed) * in.worldScale;
    out.velocityY = vertical * in.worldScale;
    out.velocityZ = (steering.sinTravel * speed) * in.worldScale;
}

}  // namespace kx
