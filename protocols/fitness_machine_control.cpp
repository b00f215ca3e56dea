#include "protocols/fitness_machine_control.h"

#include <cmath>

namespace kx {

namespace {

// Rounded to the nearest step of `resolution`, then clamped into [low, high].
std::int32_t steps(float value, float resolution, std::int32_t low, std::int32_t high) {
    const float scaled = std::round(value / resolution);
    if (!(scaled > static_cast<float>(low))) return low;  // NaN too
    if (scaled >= static_cast<float>(high)) return high;
    return static_cast<std::int32_t>(scaled);
}

ControlPointRequest opOnly(std::uint8_t op) {
    ControlPointRequest r;
    r.bytes[0] = op;
    r.length = 1;
    return r;
}

void putU16(ControlPointRequest& r, std::int32_t value) {
    r.bytes[r.length++] = static_cast<std::uint8_t>(value & 0xFF);
    r.bytes[r.length++] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

ControlPointRequest requestControlRequest() { return opOnly(kFtmsRequestControl); }
ControlPointRequest resetRequest() { return opOnly(kFtmsReset); }
ControlPointRequest startOrResumeRequest() { return opOnly(kFtmsStartOrResume); }

ControlPointRequest targetResistanceRequest(float level, ResistanceWidth width) {
    ControlPointRequest r = opOnly(kFtmsSetTargetResistance);
    if (width == ResistanceWidth::U8)
        r.bytes[r.length++] = static_cast<std::uint8_t>(steps(level, 0.1f, 0, 255));
    else
        putU16(r, steps(level, 0.1f, -32768, 32767));
    return r;
}

ControlPointRequest targetPowerRequest(float watts) {
    ControlPointRequest r = opOnly(kFtmsSetTargetPower);
    putU16(r, steps(watts, 1.0f, -32768, 32767));
    return r;
}

ControlPointRequest simulationRequest(float windSpeed, float grade, float rollingResistance,
                                      float windResistance) {
    ControlPointRequest r = opOnly(kFtmsSetSimulation);
    putU16(r, steps(windSpeed, 0.001f, -32768, 32767));
    putU16(r, steps(grade, 0.01f, -32768, 32767));
    r.bytes[r.length++] = static_cast<std::uint8_t>(steps(rollingResistance, 0.0001f, 0, 255));
    r.bytes[r.length++] = static_cast<std::uint8_t>(steps(windResistance, 0.01f, 0, 255));
    return r;
}

FitnessDecode decodeControlPointResponse(const std::uint8_t* data, std::size_t length,
                                         ControlPointResponse& out) {
    out = ControlPointResponse{};
    FitnessBytes in(data, length);
    if (!in.has(3)) return FitnessDecode::Truncated;
    if (in.u8() != kFtmsResponseCode) return FitnessDecode::Invalid;
    out.requestOp = in.u8();
    out.result = in.u8();
    return in.status();
}

FitnessDecode decodeMachineStatus(const std::uint8_t* data, std::size_t length, FitnessMachineStatus& out) {
    out = FitnessMachineStatus{};
    FitnessBytes in(data, length);
    if (!in.has(1)) return FitnessDecode::Truncated;
    out.opcode = in.u8();
    switch (out.opcode) {
        case kFtmsStatusReset:
        case kFtmsStatusStoppedBySafetyKey:
        case kFtmsStatusStartedOrResumed:
        case kFtmsStatusControlPermissionLost:
            return in.status();
        case kFtmsStatusStoppedOrPaused:
            if (!in.has(1)) return FitnessDecode::Truncated;
            out.stopOrPause = in.u8();
            return in.status();
        case kFtmsStatusTargetResistanceChanged:
            // u8 as the service defines it; two bytes from a machine that takes s16.
            if (in.remaining() == 2) {
                out.targetResistance = in.s16() * 0.1f;
                return in.status();
            }
            if (!in.has(1)) return FitnessDecode::Truncated;
            out.targetResistance = in.u8() * 0.1f;
            return in.status();
        case kFtmsStatusTargetPowerChanged:
            if (!in.has(2)) return FitnessDecode::Truncated;
            out.targetPower = in.s16();
            return in.status();
        case kFtmsStatusSimulationChanged:
            if (!in.has(6)) return FitnessDecode::Truncated;
            out.simulation.windSpeed = in.s16() * 0.001f;
            out.simulation.grade = in.s16() * 0.01f;
            out.simulation.rollingResistance = in.u8() * 0.0001f;
            out.simulation.windResistance = in.u8() * 0.01f;
            return in.status();
        default:
            return FitnessDecode::Ok;
    }
}

}  // namespace kx
