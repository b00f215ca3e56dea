#pragma once
// The ride's memory between records. Written on the host's thread only
// (KXUpdateBike), so the fields are plain. A default-constructed state is the
// state KXInit gives it; connecting and closing leave it alone, so a new
// connection continues from what the last one left.
#include <cstdint>

#include "motion/spring_follower.h"

namespace kx {

struct RideState {
    // Crank counter memory: the last accepted count (-1: none yet) and its
    // time, and the gyro bike's synthetic counter.
    std::int32_t previousCount = -1;
    float lastCountTime = 0.0f;
    float syntheticCount = 0.0f;
    // Which way the gyro bike's rate counts as forward: -1 undecided, 1 as
    // reported, 0 reversed.
    std::int32_t gyroDirection = -1;
    SpringFollower heartRateFollower = restingFollower(200.0f);

    // Counter-memory restarts (counterMemoryRestarts) already applied.
    std::uint32_t restartsSeen = 0;
    // Counter steps of records taken in this call before the newest one.
    std::int32_t foldedSteps = 0;
};

// KXInit's reset of the ride memory and the heart-rate follower: a fresh
// state, with the restarts asked for so far counted as seen.
void resetRideState(RideState& ride);

}  // namespace kx
