#pragma once
// Decoders of the 8-byte sensor record and the 3-byte gyro record, run by
// KXUpdateBike on the host's thread on each record it takes.
#include <cstdint>

#include "KXPlugin.h"
#include "protocols/connected_bike.h"
#include "protocols/speed_units.h"
#include "ride/ride_state.h"

namespace kx {

// Record time, buttons, heart beat (on the ride's heart-rate follower), crank
// counter, analog input, voltage and, with the bike's LFID present, the speed
// from the cadence byte.
void decodeSensorRecord(RideState& ride, const ConnectedBike& bike, BikeState& s, float time,
                        const std::uint8_t* record);

// Record time, voltage and the speed from the turning rate, in the ride's
// gyro direction.
void decodeGyroRecord(RideState& ride, BikeState& s, float time, const std::uint8_t* record);

}  // namespace kx
