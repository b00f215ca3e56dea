#pragma once
// The cadence a rider reads: the mean of the last two seconds' readings. One
// reading steps, because the library's speed comes from a counter of eighth
// turns timed by the records: at 80 rpm a tilde bike's frames, 20 ms apart,
// see a step every 80 or 100 ms and give 93.75 or 75 rpm in turn.
#include <cstddef>
#include <deque>
#include <utility>

namespace kxmonitor {

class CadenceMean {
public:
    static constexpr double kWindowSeconds = 2.0;

    // One frame's reading; `time` never goes backwards.
    void observe(double time, double rpm);
    // Forgets every reading (a new connection).
    void reset() { readings_.clear(); }
    // The mean of the readings of the last kWindowSeconds; 0 without any.
    double mean() const;

private:
    std::deque<std::pair<double, double>> readings_;  // time, rpm
};

}  // namespace kxmonitor
