#include "motion/spring_follower.h"

#include <cmath>

namespace kx {

float SpringFollower::step(float target, float dt, float limit) {
    // `!(stiffness > 0)` also catches a NaN stiffness: pass the target through.
    if (!(stiffness > 0.0f)) {
        position = target;
        velocity = 0.0f;
        return target;
    }
    const float h = 0.5f * dt;
    for (int half = 0; half < 2; ++half) {
        const float v0 = velocity;
        position = h * v0 + position;
        velocity = ((target - position) * stiffness - v0 * damping) * h + v0;
        if (limit != 0.0f) {
            if (-limit > velocity)
                velocity = -limit;
            else if (velocity > limit)
                velocity = limit;
        }
    }
    return position;
}

SpringFollower restingFollower(float stiffness) {
    return SpringFollower{0.0f, stiffness, 2.0f * std::sqrt(stiffness), 0.0f};
}

}  // namespace kx
