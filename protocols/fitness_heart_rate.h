#pragma once
// Heart Rate Measurement (0x2A37): u8 flags, the rate as u8 or u16, the
// expended energy, then zero or more RR intervals up to the end.
#include <cstddef>
#include <cstdint>

#include "protocols/fitness_bytes.h"

namespace kx {

// A 20-byte notification holds at most 9 RR intervals; any beyond this many
// are passed over.
inline constexpr std::size_t kMaxRrIntervals = 16;
inline constexpr float kRrTicksPerSecond = 1024.0f;

struct HeartRateMeasurement {
    std::uint8_t flags = 0;
    std::uint16_t heartRate = 0;  // bpm
    bool contactSupported = false;
    bool contactDetected = false;
    bool hasEnergyExpended = false;
    std::uint16_t energyExpended = 0;  // kJ
    std::uint8_t rrCount = 0;
    std::uint16_t rrIntervals[kMaxRrIntervals] = {};  // 1/1024 s each, oldest first
};

// An odd byte left after the RR intervals is ExtraBytes (the intervals are
// filled); no heart rate at all is Truncated.
FitnessDecode decodeHeartRate(const std::uint8_t* data, std::size_t length, HeartRateMeasurement& out);

}  // namespace kx
