#include "ride/ride_state.h"

#include "ride/crank_speed.h"

namespace kx {

std::int32_t previousCount = -1;
float lastCountTime = 0.0f;
float syntheticCount = 0.0f;
std::int32_t gyroDirection = -1;
SpringFollower heartRateFollower = restingFollower(200.0f);

void resetRideState() {
    previousCount = -1;
    lastCountTime = 0.0f;
    syntheticCount = 0.0f;
    settleCounterRestarts();
    gyroDirection = -1;
    heartRateFollower = restingFollower(200.0f);
}

}  // namespace kx
