#pragma once
// The standard fitness devices' share of each KXUpdateBike, on the host's
// thread: the strap's supervision, the machine's control point, and their
// readings into the caller's record.
#include <cstdint>

#include "KXPlugin.h"
#include "protocols/ble_link.h"
#include "protocols/fitness_control_sequencer.h"
#include "protocols/strap_link.h"
#include "ride/fitness_ride.h"

namespace kx {

// Host's thread only. KXConnectBike and KXInit start it afresh.
struct StandardDeviceRide {
    ControlSequencer control;
    FitnessRideMemory memory;
    bool machineControlled = false;  // the sequencer was told of the machine now streaming
    std::uint32_t responsesSeen = 0;
    std::uint32_t controlLostSeen = 0;
    std::uint32_t writeFailuresSeen = 0;
    std::uint32_t resetsSeen = 0;
    std::uint32_t controlTimeoutsSeen = 0;
    // A machine that locked up on Request Control (it answered nothing and
    // went quiet): ridden from its next connection on without control.
    bool lockedUpKnown = false;
    std::uint8_t lockedUp[6] = {};
    std::uint32_t connection = 0;  // the connectionNumber the wishes belong to

    void reset();
};

// What the game asks of a machine belongs to one connection, like a held
// bike command: a new KXConnectBike starts with nothing wanted.
void followConnection(StandardDeviceRide& ride);

// Before the records are taken: the strap is looked for (or kept), and the
// machine's control point gets its next request.
void standardDevicesFrameWork(StandardDeviceRide& ride, BleLink& bikeLink, StrapLink& strap, bool portAway,
                              bool bikeStreaming, float now);

// Whether the link's bike is a standard device that streams now.
bool standardDeviceStreaming(const BleLink& bikeLink);

// After the records: a standard device's readings, and a strap's heart rate
// over whatever the bike gave. True when a notification came since the last call.
bool fillFromStandardDevices(StandardDeviceRide& ride, const BleLink& bikeLink, const StrapLink& strap,
                             BikeState& s, float now);

}  // namespace kx
