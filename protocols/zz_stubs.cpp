#include "protocols/fitness_session.h"
#include "protocols/fitness_control_sequencer.h"
#include "ride/fitness_ride.h"
namespace kx {
void FitnessReadings::reset() {}
void ControlHandover::reset() {}
void FitnessSession::begin(std::uint8_t, std::uint32_t, float) {}
void FitnessSession::end() {}
void FitnessSession::onGroupFound(BgapiPayload) {}
void FitnessSession::onInformationFound(BgapiPayload) {}
void FitnessSession::onProcedureCompleted(BgapiPayload, float) {}
void FitnessSession::onAttributeValue(BgapiPayload, float) {}
bool FitnessSession::overdue(float) const { return false; }
FitnessSession::Stage FitnessSession::stage() const { return Idle; }
std::uint8_t FitnessSession::connection() const { return 0xFF; }
std::uint32_t FitnessSession::service() const { return 0; }
bool FitnessSession::controllable() const { return false; }
FitnessMachineFeatures FitnessSession::features() const { return {}; }
ResistanceLevelRange FitnessSession::resistanceRange() const { return {}; }
bool FitnessSession::writeControlPoint(const ControlPointRequest&) { return false; }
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
bool fillFromFitnessDevice(FitnessRideMemory&, const FitnessReadings&, BikeState&, float) { return false; }
bool fillFromStrap(FitnessRideMemory&, const FitnessReadings&, BikeState&, float) { return false; }
}
