#pragma once
// The last 30 seconds of speed, cadence (its 2 s mean) and heart rate, for
// the screen's sparklines: one sample every half second, the newest on the
// right, so a rider sees the ride rather than reads it.
#include <array>
#include <cstddef>
#include <string>

#include "monitor_frame.h"

namespace kxmonitor {

class RideHistory {
public:
    static constexpr double kSpanSeconds = 30.0;
    static constexpr std::size_t kSamples = 60;

    enum Series { Speed, Cadence, HeartRate, kSeriesCount };

    // Takes a sample whenever the frame's time reaches the next half second;
    // frames without a bike record (none yet, or stale) count as 0.
    void observe(const MonitorFrame& frame);

    // The series as `width` block characters (UTF-8; at most kSamples), scaled
    // from 0 to the largest value shown; blanks where no sample is yet.
    std::string sparkline(Series series, std::size_t width) const;
    // The largest value of the series within the last `width` samples.
    double peak(Series series, std::size_t width) const;

private:
    double value(Series series, std::size_t age) const;  // age 0: newest

    std::array<std::array<float, kSamples>, kSeriesCount> samples_{};
    std::size_t count_ = 0;  // samples taken so far (all of the ring once >= kSamples)
    std::size_t next_ = 0;   // ring index of the next sample
    double nextTime_ = 0.0;
};

}  // namespace kxmonitor
