#pragma once
// How old the ride values are. Riders and developers must never take a frozen
// value for a live one, so every frame is judged fresh or stale.
#include <optional>

#include "KXPlugin.h"

namespace kxmonitor {

// Values count as stale when no sensor record has come for longer than this.
inline constexpr double kStaleAfterSeconds = 1.0;

class RecordClock {
public:
    // Forgets the previous connection's records.
    void reset() { lastRecord_.reset(); }

    // Once per frame, after KXUpdateBike(&state, now) returned `updated`.
    void observe(const BikeState& state, bool updated, double now);

    // Seconds since the last record, or nullopt before the first.
    std::optional<double> age(double now) const;

    bool stale(double now) const {
        const auto a = age(now);
        return !a || *a > kStaleAfterSeconds;
    }

private:
    std::optional<double> lastRecord_;
};

}  // namespace kxmonitor
