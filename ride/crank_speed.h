#pragma once
// Speed from the crank counter, the gyro bike's synthetic counter, and the
// speed's decay between records. Host thread only; they keep their memory in
// the ride state (ride/ride_state.h), and read the link flags to
// tell the counter's width and direction.
#include <cstdint>

#include "KXPlugin.h"

namespace kx {

// A new counter value n at time t: sets s.speed from the step since the last
// accepted one (the first value only seeds the memory).
void counterSpeed(BikeState& s, std::int32_t n, float t);

// Gyro bike: integrates s.speed since the last record into syntheticCount and
// shows it in s.crankCount.
void syntheticCounter(BikeState& s, float t);

// No record this frame: lets the speed fall off as 1 / time since the last step.
void decaySpeed(BikeState& s, float t);

// Any thread: the bike's counter starts over where the host has not seen it
// move (a new connection, the port reopened, the bike identified again), so
// the next counter value decoded only seeds the memory instead of making one
// step across the gap. Called only while no complete record waits for the
// host, so that it applies from the next record on.
void restartCounterMemory();

// The number of restarts asked for so far: a receiver that keeps an image of
// the counter compares it to tell when that image has gone stale.
std::uint32_t counterMemoryRestarts();

// KXInit: the memory is reset anyway, so restarts asked for before count as seen.
void settleCounterRestarts();

}  // namespace kx
