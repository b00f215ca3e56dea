#include "record_clock.h"

namespace kxmonitor {

void RecordClock::observe(const BikeState& state, bool updated, double now) {
    if (state.linkKind == TildeSerial) {
        // Tilde frames carry no record time; for this link a true result means a frame was consumed.
        if (updated) lastRecord_ = now;
    } else if (state.recordTime > 0.0f) {
        // The library stamps each decoded record with the host time it was given. A true result
        // alone proves nothing here: it also reports a change of the connected state.
        lastRecord_ = state.recordTime;
    }
}

std::optional<double> RecordClock::age(double now) const {
    if (!lastRecord_) return std::nullopt;
    const double a = now - *lastRecord_;
    return a > 0.0 ? a : 0.0;
}

}  // namespace kxmonitor
