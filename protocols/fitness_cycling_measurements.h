#pragma once
// Cycling Power Measurement (0x2A63) and CSC Measurement (0x2A5B): flags,
// then the fields they announce in bit order. Both carry cumulative
// revolution counters with the time of the last event, which
// fitness_cadence.h turns into revolutions per minute.
#include <cstddef>
#include <cstdint>

#include "protocols/fitness_bytes.h"

namespace kx {

// Cumulative revolutions and the time of the latest one, in ticks of the
// measurement's own clock (wrapping at 16 bits).
struct RevolutionData {
    bool present = false;
    std::uint32_t revolutions = 0;  // u32 for a wheel, u16 for a crank
    std::uint16_t eventTime = 0;
};

// CP event times of the wheel tick at 1/2048 s, every other at 1/1024 s.
inline constexpr std::uint32_t kCrankTicksPerSecond = 1024;
inline constexpr std::uint32_t kCscWheelTicksPerSecond = 1024;
inline constexpr std::uint32_t kPowerWheelTicksPerSecond = 2048;

// Bits of CyclingPowerMeasurement::flags (the wire's flags as sent).
enum CyclingPowerFlag : std::uint16_t {
    kCpPedalPowerBalance = 1u << 0,
    kCpPedalPowerBalanceReference = 1u << 1,  // no field
    kCpAccumulatedTorque = 1u << 2,
    kCpAccumulatedTorqueSource = 1u << 3,  // no field
    kCpWheelRevolutions = 1u << 4,
    kCpCrankRevolutions = 1u << 5,
    kCpExtremeForce = 1u << 6,
    kCpExtremeTorque = 1u << 7,
    kCpExtremeAngles = 1u << 8,
    kCpTopDeadSpotAngle = 1u << 9,
    kCpBottomDeadSpotAngle = 1u << 10,
    kCpAccumulatedEnergy = 1u << 11,
    kCpOffsetCompensation = 1u << 12,  // no field
};

struct CyclingPowerMeasurement {
    std::uint16_t flags = 0;
    std::int16_t instantaneousPower = 0;  // W, always present
    bool hasBalance = false;
    float pedalPowerBalance = 0;  // %
    bool hasAccumulatedTorque = false;
    float accumulatedTorque = 0;  // N m
    RevolutionData wheel;         // ticks of 1/2048 s
    RevolutionData crank;         // ticks of 1/1024 s
    bool hasAccumulatedEnergy = false;
    std::uint16_t accumulatedEnergy = 0;  // kJ
};

// Truncated leaves filled what was read before the cut (the `has`/`present`
// fields say which). The force, torque and angle extremes and the dead-spot
// angles are passed over.
FitnessDecode decodeCyclingPower(const std::uint8_t* data, std::size_t length, CyclingPowerMeasurement& out);

struct SpeedCadenceMeasurement {
    std::uint8_t flags = 0;
    RevolutionData wheel;  // ticks of 1/1024 s
    RevolutionData crank;  // ticks of 1/1024 s
};

FitnessDecode decodeSpeedCadence(const std::uint8_t* data, std::size_t length, SpeedCadenceMeasurement& out);

}  // namespace kx
