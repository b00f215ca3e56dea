#pragma once
// Fitness Machine Control Point (0x2AD9): the requests the host writes, the
// response the machine indicates (0x80, the request's op code, a result), and
// the Fitness Machine Status notifications (0x2ADA) that report changes.
#include <cstddef>
#include <cstdint>

#include "protocols/fitness_bytes.h"

namespace kx {

enum FitnessControlOp : std::uint8_t {
    kFtmsRequestControl = 0x00,
    kFtmsReset = 0x01,
    kFtmsSetTargetResistance = 0x04,
    kFtmsSetTargetPower = 0x05,
    kFtmsStartOrResume = 0x07,
    kFtmsStopOrPause = 0x08,
    kFtmsSetSimulation = 0x11,
    kFtmsResponseCode = 0x80,
};

// The bytes of one control point write.
struct ControlPointRequest {
    std::uint8_t bytes[7] = {};
    std::uint8_t length = 0;
};

// The resistance parameter's width: u8 as the service defines it, s16 as
// some machines need it; both in units of 0.1.
enum class ResistanceWidth : std::uint8_t { U8, S16 };

// Rolling resistance and wind resistance coefficients sent with a grade.
inline constexpr float kDefaultRollingResistance = 0.004f;  // Crr
inline constexpr float kDefaultWindResistance = 0.51f;      // Cw, kg/m

ControlPointRequest requestControlRequest();
ControlPointRequest resetRequest();
ControlPointRequest startOrResumeRequest();
// `level` in the machine's own resistance units, sent rounded to 0.1 and
// clamped to what the width holds.
ControlPointRequest targetResistanceRequest(float level, ResistanceWidth width);
// Watts, rounded and clamped to s16.
ControlPointRequest targetPowerRequest(float watts);
// Wind in m/s (0.001), grade in % (0.01), rolling resistance (0.0001) and
// wind resistance in kg/m (0.01), each rounded and clamped to its field.
ControlPointRequest simulationRequest(float windSpeed, float grade,
                                      float rollingResistance = kDefaultRollingResistance,
                                      float windResistance = kDefaultWindResistance);

enum class ControlResult : std::uint8_t {
    Success = 0x01,
    NotSupported = 0x02,
    InvalidParameter = 0x03,
    Failed = 0x04,
    ControlNotPermitted = 0x05,
};

struct ControlPointResponse {
    std::uint8_t requestOp = 0;
    std::uint8_t result = 0;  // a ControlResult, or whatever else the machine sent
};

// Three bytes: 0x80, op, result. Anything but 0x80 first is Invalid; bytes
// after the result (some ops' response parameters) are ExtraBytes.
FitnessDecode decodeControlPointResponse(const std::uint8_t* data, std::size_t length,
                                         ControlPointResponse& out);

enum FitnessStatusCode : std::uint8_t {
    kFtmsStatusReset = 0x01,
    kFtmsStatusStoppedOrPaused = 0x02,
    kFtmsStatusStoppedBySafetyKey = 0x03,
    kFtmsStatusStartedOrResumed = 0x04,
    kFtmsStatusTargetResistanceChanged = 0x07,
    kFtmsStatusTargetPowerChanged = 0x08,
    kFtmsStatusSimulationChanged = 0x12,
    kFtmsStatusControlPermissionLost = 0xFF,
};

struct SimulationParameters {
    float windSpeed = 0;  // m/s
    float grade = 0;      // %
    float rollingResistance = 0;
    float windResistance = 0;  // kg/m
};

struct FitnessMachineStatus {
    std::uint8_t opcode = 0;
    std::uint8_t stopOrPause = 0;     // kFtmsStatusStoppedOrPaused: 1 stop, 2 pause
    float targetResistance = 0;       // kFtmsStatusTargetResistanceChanged (u8, or s16 when 2 bytes)
    std::int16_t targetPower = 0;     // kFtmsStatusTargetPowerChanged, W
    SimulationParameters simulation;  // kFtmsStatusSimulationChanged
};

// The parameter of each status above is checked for length; any other op
// code is Ok with its parameter left unread.
FitnessDecode decodeMachineStatus(const std::uint8_t* data, std::size_t length, FitnessMachineStatus& out);

}  // namespace kx
