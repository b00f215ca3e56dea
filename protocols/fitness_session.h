#pragma once
// STUB (replaced by the real one at merge)
#include <cstdint>
#include "plugin/shared.h"
#include "protocols/bgapi.h"
#include "protocols/fitness_machine_control.h"
#include "protocols/fitness_machine_features.h"
namespace kx {
struct FitnessReadings {
    Shared<float> power{-1.0f};
    Shared<float> cadence{-1.0f};
    Shared<float> lastCadenceTime{0.0f};
    Shared<std::int32_t> crankEighths{0};
    Shared<float> deviceSpeed{-1.0f};
    Shared<float> distance{-1.0f};
    Shared<float> heartRate{-1.0f};
    Shared<float> resistanceLevel{-1.0f};
    Shared<std::uint16_t> lastRrInterval{0};
    Shared<float> recordTime{0.0f};
    Shared<std::uint32_t> notifications{0};
    void reset();
};
struct ControlHandover {
    Shared<std::uint32_t> responses{0};
    Shared<std::uint8_t> responseOp{0};
    Shared<std::uint8_t> responseResult{0};
    Shared<std::uint32_t> controlLost{0};
    Shared<std::uint32_t> writeFailures{0};
    void reset();
};
class FitnessSession {
public:
    enum Stage : std::uint8_t { Idle, Discovering, Reading, Configuring, Streaming, Failed };
    void begin(std::uint8_t connection, std::uint32_t service, float now);
    void end();
    void onGroupFound(BgapiPayload payload);
    void onInformationFound(BgapiPayload payload);
    void onProcedureCompleted(BgapiPayload payload, float now);
    void onAttributeValue(BgapiPayload payload, float now);
    bool overdue(float now) const;
    Stage stage() const;
    std::uint8_t connection() const;
    std::uint32_t service() const;
    bool controllable() const;
    FitnessMachineFeatures features() const;
    ResistanceLevelRange resistanceRange() const;
    FitnessReadings readings;
    ControlHandover control;
    bool writeControlPoint(const ControlPointRequest& request);
};
}
