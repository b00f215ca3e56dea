#include "ride_history.h"

#include <algorithm>

namespace kxmonitor {

namespace {
constexpr double kPeriod = RideHistory::kSpanSeconds / RideHistory::kSamples;
// U+2581 to U+2588, lower one eighth block to full block.
constexpr const char* kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                   "\u2585", "\u2586", "\u2587", "\u2588"};
}  // namespace

void RideHistory::observe(const MonitorFrame& frame) {
    if (frame.time < nextTime_) return;
    // A stall longer than a sample period leaves no gap to fill: the next
    // sample simply follows.
    nextTime_ = std::max(nextTime_ + kPeriod, frame.time);
    const bool live = frame.bike.connected && frame.recordAge && !frame.stale;
    const float speed = live ? frame.bike.speed : 0.0f;
    samples_[Speed][next_] = speed;
    // The cadence the screen shows: the mean, whose line does not jump with the counter's steps.
    samples_[Cadence][next_] = live ? static_cast<float>(frame.cadenceMean) : 0.0f;
    samples_[HeartRate][next_] = live ? frame.bike.heartRate : 0.0f;
    next_ = (next_ + 1) % kSamples;
    ++count_;
}

double RideHistory::value(Series series, std::size_t age) const {
    return samples_[series][(next_ + kSamples - 1 - age) % kSamples];
}

double RideHistory::peak(Series series, std::size_t width) const {
    const std::size_t shown = std::min({width, kSamples, count_});
    double top = 0.0;
    for (std::size_t age = 0; age < shown; ++age) top = std::max(top, value(series, age));
    return top;
}

std::string RideHistory::sparkline(Series series, std::size_t width) const {
    width = std::min(width, kSamples);
    const double top = peak(series, width);
    std::string line;
    for (std::size_t column = 0; column < width; ++column) {
        const std::size_t age = width - 1 - column;
        if (age >= count_) {
            line += ' ';
            continue;
        }
        const double v = std::max(0.0, value(series, age));
        const int level = top > 0.0 ? static_cast<int>(v / top * 7.0 + 0.5) : 0;
        line += kBlocks[std::clamp(level, 0, 7)];
    }
    return line;
}

}  // namespace kxmonitor
