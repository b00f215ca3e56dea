#pragma once
// Decoders of the 8-byte sensor record and the 3-byte gyro record, run by
// KXUpdateBike on the host's thread on each record it takes.
#include <cstdint>

#include "KXPlugin.h"
#include "link/sensor_record.h"

namespace kx {

// Distance units per crank revolution.
inline constexpr float kUnitsPerRevolution = 6.462f;

// Record time, buttons, heart beat, crank counter, analog input, voltage and,
// with an LFID present, the speed from the cadence byte.
void decodeSensorRecord(BikeState& s, float time, const std::uint8_t* record = sensorRecord);

// Record time, voltage and the speed from the turning rate.
void decodeGyroRecord(BikeState& s, float time, const std::uint8_t* record = sensorRecord);

}  // namespace kx
