#pragma once
// STUB
#include <cstdint>
#include "KXPlugin.h"
#include "protocols/fitness_session.h"
namespace kx {
struct FitnessRideMemory { std::uint32_t bikeNotifications = 0; std::uint32_t strapNotifications = 0; float nextBeat = 0; };
bool fillFromFitnessDevice(FitnessRideMemory& memory, const FitnessReadings& bike, BikeState& s, float now);
bool fillFromStrap(FitnessRideMemory& memory, const FitnessReadings& strap, BikeState& s, float now);
}
