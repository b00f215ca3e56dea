#pragma once
// STUB
#include <cstdint>
#include "protocols/fitness_machine_control.h"
#include "protocols/fitness_machine_features.h"
namespace kx {
struct MachineControl {
    bool resistance = false;
    bool power = false;
    bool simulation = false;
    ResistanceLevelRange range;
};
class ControlSequencer {
public:
    void connected(const MachineControl& control);
    void disconnected();
    void wantResistance(std::uint8_t level);
    void wantPower(float watts);
    void wantGrade(float percent);
    bool next(float now, ControlPointRequest& out);
    void onResponse(const ControlPointResponse& response, float now);
    void onControlLost();
    void onWriteFailed(float now);
    float acknowledgedResistance() const;
    float acknowledgedPower() const;
    float acknowledgedGrade() const;
};
}
