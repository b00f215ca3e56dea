#pragma once
// The ride's memory between records. Touched only on the host's thread
// (KXUpdateBike), so these are plain variables; KXInit alone resets them, so a
// new connection continues from what the last one left.
#include <cstdint>

#include "motion/spring_follower.h"

namespace kx {

// Crank counter memory: the last accepted count (-1: none yet) and its time,
// and the gyro bike's synthetic counter.
extern std::int32_t previousCount;
extern float lastCountTime;
extern float syntheticCount;
// Which way the gyro bike's rate counts as forward: -1 undecided, 1 as
// reported, 0 reversed.
extern std::int32_t gyroDirection;
extern SpringFollower heartRateFollower;

// KXInit's reset of the ride memory and the heart-rate follower.
void resetRideState();

}  // namespace kx
