#pragma once
// A firmware update's progress and the time it has left, from the
// BikeState.updateProgress values seen frame by frame.
#include <optional>

namespace kxmonitor {

class UpdateEstimate {
public:
    enum class Phase { None, Running, Done, Failed };

    // Once per frame with BikeState.updateProgress at host time `now`.
    void observe(float progress, double now);

    Phase phase() const { return phase_; }
    double progress() const { return progress_; }

    // Seconds left at the rate seen since the transfer started; nullopt until it has moved.
    std::optional<double> secondsLeft() const { return secondsLeft_; }

private:
    Phase phase_ = Phase::None;
    double progress_ = 0.0;
    std::optional<double> startTime_;
    double startProgress_ = 0.0;
    std::optional<double> secondsLeft_;
};

}  // namespace kxmonitor
