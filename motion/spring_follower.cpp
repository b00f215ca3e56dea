#include "motion/spring_follower.h"

#include <cmath>

namespace kx {

SpringFollower restingFollower(float stiffness) {
    // Damping is 2.0 times the single-precision square root of the stiffness.
    return SpringFollower{0.0f, stiffness, 2.0f * std::sqrt(stiffness), 0.0f};
}

}  // namespace kx
