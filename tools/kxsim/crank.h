#pragma once
// The simulated crank: its position in eighths of a revolution, moved on by
// the cadence. Bikes report the whole eighths as their counter.
#include <cmath>
#include <cstdint>

namespace kxsim {

class Crank {
public:
    void setCadence(double rpm) { rpm_ = rpm; }
    double cadence() const { return rpm_; }

    // Eighths per second at the current cadence.
    double eighthsPerSecond() const { return rpm_ * 8.0 / 60.0; }

    void advanceEighths(double eighths) { eighths_ += eighths; }
    void advanceSeconds(double seconds) { eighths_ += eighthsPerSecond() * seconds; }

    // Whole eighths turned since start; counters are the low bits of it.
    std::uint64_t count() const { return static_cast<std::uint64_t>(std::floor(eighths_)); }

private:
    double rpm_ = 0.0;
    double eighths_ = 0.0;
};

}  // namespace kxsim
