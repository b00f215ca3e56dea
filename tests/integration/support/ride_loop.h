#pragma once
// A game's frame loop in miniature, for end-to-end rides: calls KXUpdateBike
// with a steady host clock until a condition holds or a generous deadline
// passes. Deadlines only bound a wait; no test result depends on speed.
#include <chrono>
#include <functional>
#include <vector>

#include "KXPlugin.h"

namespace kxtest {

// The host's clock for KXUpdateBike: seconds since construction.
class HostClock {
public:
    float now() const;

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The caller's record just after a KXUpdateBike call that consumed a record.
struct DeliveredRecord {
    float time;
    BikeState state;
};

// Calls KXUpdateBike about every millisecond until `done` holds for the state
// after a call, or `timeout` passes; returns whether it held.
bool rideUntil(BikeState& state, const HostClock& clock, const std::function<bool(const BikeState&)>& done,
               std::chrono::milliseconds timeout);

// The next `count` delivered records (fewer if `timeout` passes first).
std::vector<DeliveredRecord> collectRecords(BikeState& state, const HostClock& clock, std::size_t count,
                                            std::chrono::milliseconds timeout);

// Distance units per second at a cadence, one revolution being 6.462 units.
inline float speedAtCadence(float rpm) { return rpm / 60.0f * 6.462f; }

}  // namespace kxtest
