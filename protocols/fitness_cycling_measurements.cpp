#include "protocols/fitness_cycling_measurements.h"

namespace kx {

FitnessDecode decodeCyclingPower(const std::uint8_t* data, std::size_t length, CyclingPowerMeasurement& out) {
    out = CyclingPowerMeasurement{};
    FitnessBytes in(data, length);
    if (!in.has(4)) return FitnessDecode::Truncated;
    const std::uint16_t flags = in.u16();
    out.flags = flags;
    out.instantaneousPower = in.s16();
    auto take = [&](std::uint16_t flag, std::size_t size) { return (flags & flag) != 0 && in.has(size); };

    if (take(kCpPedalPowerBalance, 1)) {
        out.hasBalance = true;
        out.pedalPowerBalance = in.u8() * 0.5f;
    }
    if (take(kCpAccumulatedTorque, 2)) {
        out.hasAccumulatedTorque = true;
        out.accumulatedTorque = in.u16() / 32.0f;
    }
    if (take(kCpWheelRevolutions, 6)) {
        out.wheel.present = true;
        out.wheel.revolutions = in.u32();
        out.wheel.eventTime = in.u16();
    }
    if (take(kCpCrankRevolutions, 4)) {
        out.crank.present = true;
        out.crank.revolutions = in.u16();
        out.crank.eventTime = in.u16();
    }
    if (take(kCpExtremeForce, 4)) in.skip(4);
    if (take(kCpExtremeTorque, 4)) in.skip(4);
    if (take(kCpExtremeAngles, 3)) in.skip(3);
    if (take(kCpTopDeadSpotAngle, 2)) in.skip(2);
    if (take(kCpBottomDeadSpotAngle, 2)) in.skip(2);
    if (take(kCpAccumulatedEnergy, 2)) {
        out.hasAccumulatedEnergy = true;
        out.accumulatedEnergy = in.u16();
    }
    return in.status();
}

FitnessDecode decodeSpeedCadence(const std::uint8_t* data, std::size_t length, SpeedCadenceMeasurement& out) {
    out = SpeedCadenceMeasurement{};
    FitnessBytes in(data, length);
    if (!in.has(1)) return FitnessDecode::Truncated;
    out.flags = in.u8();
    if ((out.flags & 0x01) && in.has(6)) {
        out.wheel.present = true;
        out.wheel.revolutions = in.u32();
        out.wheel.eventTime = in.u16();
    }
    if ((out.flags & 0x02) && in.has(4)) {
        out.crank.present = true;
        out.crank.revolutions = in.u16();
        out.crank.eventTime = in.u16();
    }
    return in.status();
}

}  // namespace kx
