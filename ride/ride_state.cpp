#include "ride/ride_state.h"

#include "core/sensor_record.h"

namespace kx {

void resetRideState(RideState& ride) {
    ride = RideState{};
    ride.restartsSeen = counterMemoryRestarts();
}

}  // namespace kx
