#pragma once
// A standard fitness device's readings (protocols/fitness_session.h) into the
// host's records, on the host's thread: the bike device into BikeState as a
// wireless bike's records would fill it, a heart-rate strap into its pulse,
// and both into the public FitnessData.
#include <cstdint>

#include "KXPlugin.h"
#include "protocols/fitness_session.h"
#include "ride/sensor_decoding.h"

namespace kx {

// km/h -> BikeState units per second for a device that reports only its speed:
// 80 rpm ~ 30 km/h, so 1 km/h = 6.462 * 80 / 60 / 30 units/s (about 0.287).
inline constexpr float kSpeedUnitsPerKmh = kUnitsPerRevolution * 80.0f / 60.0f / 30.0f;

// The shortest beat a strap's pulse steps by (250 bpm): an RR interval below it
// is not believed and the rate's own period is used.
inline constexpr float kShortestBeatSeconds = 60.0f / 250.0f;

// What the fill functions remember between frames (host thread only).
struct FitnessRideMemory {
    std::uint32_t bikeNotifications = 0;   // the bike readings' count at the last fill
    std::uint32_t strapNotifications = 0;  // the strap readings' count at the last fill
    float nextBeat = 0;                    // host time the strap's next beat is due
    bool beating = false;                  // nextBeat is set: the strap reports a beat
};

// The bike device's readings into the caller's record: crankCount, speed (cadence with the 2 s
// rule at `now`, else device speed x factor, never negative), recordTime, voltage/analogInput/
// firmwareVersion -1, buttons 0, heartRate from the machine when it reports one. True when a
// notification was decoded since the last call (track the count in `FitnessRideMemory`).
bool fillFromFitnessDevice(FitnessRideMemory& memory, const FitnessReadings& bike, BikeState& s, float now);

// A connected strap: heartRate from it, pulseTime moved with each beat (every RR interval where sent,
// else 60/bpm s), so pulseTime steps forward once per beat at the host's frames. True when new.
bool fillFromStrap(FitnessRideMemory& memory, const FitnessReadings& strap, BikeState& s, float now);

// FitnessData's measurements (power, cadence, deviceSpeed, distance, heartRate,
// resistanceLevel) from the bike device's readings and the strap's, either
// null when none is connected; -1 for what neither reports. The cadence is 0
// once stale (the 2 s rule at `now`); the strap's heart rate wins over the
// machine's. Names, profiles, controllable and strapConnected are left alone.
void fillFitnessMeasurements(const FitnessReadings* bike, const FitnessReadings* strap, float now,
                             FitnessData& data);

}  // namespace kx
