#include "ride/ride_state.h"

#include "ride/crank_speed.h"

namespace kx {

void resetRideState(RideState& ride) {
    ride = RideState{};
    ride.restartsSeen = counterMemoryRestarts();
}

}  // namespace kx
