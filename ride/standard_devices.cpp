#include "ride/standard_devices.h"

#include "core/diagnostics.h"
#include "link/connection.h"
#include "protocols/fitness_advertising.h"
#include "protocols/fitness_choices.h"

namespace kx {

void StandardDeviceRide::reset() {
    control = ControlSequencer{};
    memory = FitnessRideMemory{};
    machineControlled = false;
    responsesSeen = 0;
    controlLostSeen = 0;
    writeFailuresSeen = 0;
    resetsSeen = 0;
    controlTimeoutsSeen = 0;
    lockedUpKnown = false;
}

void followConnection(StandardDeviceRide& ride) {
    const std::uint32_t number = activeLink().connectionNumber.load();
    if (number == ride.connection) return;
    ride.reset();
    ride.connection = number;
}

bool standardDeviceStreaming(const BleLink& bikeLink) {
    return bikeLink.standardService.load() != 0 && bikeLink.bleState.load() == Streaming &&
           bikeLink.bikeIdentified.load(std::memory_order_acquire) != 0;
}

namespace {

bool isLockedUp(const StandardDeviceRide& ride, const BleLink& bikeLink) {
    if (!ride.lockedUpKnown) return false;
    for (int i = 0; i < 6; ++i)
        if (bikeLink.targetAddress[i] != ride.lockedUp[i]) return false;
    return true;
}

MachineControl controlOf(const StandardDeviceRide& ride, const BleLink& bikeLink) {
    MachineControl control;
    if (isLockedUp(ride, bikeLink)) return control;  // nothing it can be set to
    const FitnessSession& session = bikeLink.session;
    const FitnessMachineFeatures features = session.features();
    control.resistance = features.takesTargetResistance();
    control.power = features.takesTargetPower();
    control.simulation = features.takesSimulation();
    control.range = session.resistanceRange();
    // Without a range read the game's levels are the machine's own.
    if (!(control.range.maximum > control.range.minimum))
        control.range = ResistanceLevelRange{0.0f, static_cast<float>(kMaxGameResistanceLevel), 1.0f};
    control.startFirst = true;
    return control;
}

// The machine did not answer Request Control: it has locked up and sends
// nothing until its link drops. The link is brought up again and the
// machine ridden without control.
void dropLockedUpMachine(StandardDeviceRide& ride, BleLink& bikeLink) {
    bikeLink.targetAddress.copyTo(ride.lockedUp);
    ride.lockedUpKnown = true;
    diag("Fitness machine did not answer Request Control: riding it without control\n");
    if (bikeLink.move(Streaming, Starting)) bikeLink.restartLink();
}

// The reader's hand-over of the control point's answers, each taken once.
void takeControlAnswers(StandardDeviceRide& ride, FitnessSession& session, float now) {
    ControlHandover& handover = session.control;
    const std::uint32_t responses = handover.responses.load(std::memory_order_acquire);
    if (responses != ride.responsesSeen) {
        ride.responsesSeen = responses;
        ride.control.onResponse({handover.responseOp.load(), handover.responseResult.load()}, now);
    }
    const std::uint32_t lost = handover.controlLost.load();
    if (lost != ride.controlLostSeen) {
        ride.controlLostSeen = lost;
        ride.control.onControlLost();
    }
    const std::uint32_t resets = handover.resets.load();
    if (resets != ride.resetsSeen) {
        ride.resetsSeen = resets;
        ride.control.onReset();
    }
    const std::uint32_t failures = handover.writeFailures.load();
    if (failures != ride.writeFailuresSeen) {
        ride.writeFailuresSeen = failures;
        ride.control.onWriteFailed(now);
    }
}

void stepMachineControl(StandardDeviceRide& ride, BleLink& bikeLink, bool portAway, float now) {
    FitnessSession& session = bikeLink.session;
    const bool controllable = !portAway && standardDeviceStreaming(bikeLink) &&
                              bikeLink.standardService.load() == kFitnessMachineService &&
                              session.controllable();
    if (!controllable) {
        if (ride.machineControlled) ride.control.disconnected();
        ride.machineControlled = false;
        return;
    }
    if (!ride.machineControlled) {
        // The counts so far belong to earlier connections.
        ride.responsesSeen = session.control.responses.load(std::memory_order_acquire);
        ride.controlLostSeen = session.control.controlLost.load();
        ride.writeFailuresSeen = session.control.writeFailures.load();
        ride.resetsSeen = session.control.resets.load();
        ride.control.connected(controlOf(ride, bikeLink));
        ride.machineControlled = true;
    }
    takeControlAnswers(ride, session, now);
    ControlPointRequest request;
    if (ride.control.next(now, request) && !session.writeControlPoint(request, now))
        ride.control.onWriteFailed(now);
    if (ride.control.controlTimeouts() != ride.controlTimeoutsSeen) {
        ride.controlTimeoutsSeen = ride.control.controlTimeouts();
        dropLockedUpMachine(ride, bikeLink);
    }
}

}  // namespace

void standardDevicesFrameWork(StandardDeviceRide& ride, BleLink& bikeLink, StrapLink& strap, bool portAway,
                              bool bikeStreaming, float now) {
    followConnection(ride);
    const bool strapWanted = (fitnessChoices().acceptedProfiles.load() & kHeartRateService) != 0;
    strap.supervise(portAway, strapWanted, bikeStreaming, now);
    stepMachineControl(ride, bikeLink, portAway, now);
}

bool fillFromStandardDevices(StandardDeviceRide& ride, const BleLink& bikeLink, const StrapLink& strap,
                             BikeState& s, float now) {
    bool fresh = false;
    if (s.connected && standardDeviceStreaming(bikeLink))
        fresh = fillFromFitnessDevice(ride.memory, bikeLink.session.readings, s, now);
    if (s.connected && strap.streaming())
        fresh = fillFromStrap(ride.memory, strap.session.readings, s, now) || fresh;
    return fresh;
}

}  // namespace kx
