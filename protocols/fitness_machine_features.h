#pragma once
// The fitness machine's read-once characteristics: Fitness Machine Feature
// (0x2ACC) and Supported Resistance Level Range (0x2AD6).
#include <cstddef>
#include <cstdint>

#include "protocols/fitness_bytes.h"

namespace kx {

// Two u32 words: what the machine measures, what it can be set to.
struct FitnessMachineFeatures {
    std::uint32_t machineFeatures = 0;
    std::uint32_t targetSettings = 0;

    bool reportsCadence() const { return (machineFeatures & (1u << 1)) != 0; }
    bool reportsResistanceLevel() const { return (machineFeatures & (1u << 7)) != 0; }
    bool reportsHeartRate() const { return (machineFeatures & (1u << 10)) != 0; }
    bool reportsPower() const { return (machineFeatures & (1u << 14)) != 0; }
    bool takesTargetResistance() const { return (targetSettings & (1u << 2)) != 0; }
    bool takesTargetPower() const { return (targetSettings & (1u << 3)) != 0; }
    bool takesSimulation() const { return (targetSettings & (1u << 13)) != 0; }
};

FitnessDecode decodeMachineFeatures(const std::uint8_t* data, std::size_t length,
                                    FitnessMachineFeatures& out);

// s16 minimum, s16 maximum, u16 increment, each in units of 0.1 of the
// machine's resistance level.
struct ResistanceLevelRange {
    float minimum = 0;
    float maximum = 0;
    float increment = 0;  // 0: the machine names none
};

// A minimum above the maximum is Invalid.
FitnessDecode decodeResistanceRange(const std::uint8_t* data, std::size_t length, ResistanceLevelRange& out);

// The highest level the game sets, as for every bike.
inline constexpr std::uint8_t kMaxGameResistanceLevel = 25;

// A game's level 0..25 (above 25 counts as 25) mapped linearly onto the
// machine's range, then onto the nearest whole increment counted from the
// minimum that is not above the maximum.
float machineResistanceFor(std::uint8_t level, const ResistanceLevelRange& range);

}  // namespace kx
