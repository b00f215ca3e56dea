#include "protocols/fitness_control_sequencer.h"
namespace kx {
void ControlSequencer::connected(const MachineControl&) {}
void ControlSequencer::disconnected() {}
void ControlSequencer::wantResistance(std::uint8_t) {}
void ControlSequencer::wantPower(float) {}
void ControlSequencer::wantGrade(float) {}
bool ControlSequencer::next(float, ControlPointRequest&) { return false; }
void ControlSequencer::onResponse(const ControlPointResponse&, float) {}
void ControlSequencer::onControlLost() {}
void ControlSequencer::onWriteFailed(float) {}
float ControlSequencer::acknowledgedResistance() const { return -1; }
float ControlSequencer::acknowledgedPower() const { return -1; }
float ControlSequencer::acknowledgedGrade() const { return -1; }
}
