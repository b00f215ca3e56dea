#pragma once
// Speed from the crank counter, the gyro bike's synthetic counter, and the
// speed's decay between records. Host thread only; they keep their memory in
// the ride state (ride/ride_state.h).
#include <atomic>
#include <cstdint>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "ride/ride_state.h"

namespace kx {

// How the link's counter counts.
struct CounterRule {
    bool sevenBit = false;     // the tilde bike: 7 bits, a step backwards is standstill
    bool forwardOnly = false;  // type-3 bikes: 8 bits up only, 1 s without progress is standstill
    // Neither: 8 bits, both directions.
};

// A new counter value n at time t: sets s.speed from the step since the last
// accepted one (the first value only seeds the memory). `restarts` is
// counterMemoryRestarts() as of the record that carried n; a restart asked
// for since the last record seen makes n only seed the memory.
void counterSpeed(RideState& ride, CounterRule rule, BikeState& s, std::int32_t n, float t,
                  std::uint32_t restarts);
inline void counterSpeed(RideState& ride, CounterRule rule, BikeState& s, std::int32_t n, float t) {
    counterSpeed(ride, rule, s, n, t, counterMemoryRestarts());
}

// A counter value that a newer record taken in the same call follows: its
// step is kept and counted into the speed that the newest record's
// counterSpeed sets, so no count is lost however many records a call takes.
void foldCounterStep(RideState& ride, CounterRule rule, BikeState& s, std::int32_t n, float t,
                     std::uint32_t restarts);

// Gyro bike: integrates s.speed since the last record into syntheticCount and
// shows it in s.crankCount.
void syntheticCounter(RideState& ride, BikeState& s, float t, std::uint32_t restarts);
inline void syntheticCounter(RideState& ride, BikeState& s, float t) {
    syntheticCounter(ride, s, t, counterMemoryRestarts());
}

// While the bike is not connected: no speed, and the counter and standstill
// memory start afresh, so the first record once it is back only seeds them.
void forgetCounterMemory(RideState& ride, BikeState& s);

// No record this frame: lets the speed fall off as 1 / time since the last step.
void decaySpeed(const RideState& ride, BikeState& s, float t);

}  // namespace kx
