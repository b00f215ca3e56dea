#pragma once
// KXUpdateBike's work on the plugin's ride and bike groups and its command
// state (the export, in plugin/bike_exports.cpp, hands them in).
#include "KXPlugin.h"
#include "protocols/connected_bike.h"
#include "ride/bike_commands.h"
#include "ride/ride_state.h"
#include "ride/standard_devices.h"

namespace kx {

// Everything the bike sent since the last call into `s`, and the speed from
// the crank counter; held commands go out once the bike can take them. True
// when `s` has new content. A standard fitness device's readings (and a
// strap's) come through `devices`.
bool updateBike(RideState& ride, const ConnectedBike& bike, BikeCommands& commands,
                StandardDeviceRide& devices, BikeState& s, float time);

}  // namespace kx
