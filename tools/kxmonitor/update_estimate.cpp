#include "update_estimate.h"

namespace kxmonitor {

void UpdateEstimate::observe(float progress, double now) {
    progress_ = progress;
    if (progress < 0.0f) {
        phase_ = Phase::Failed;
    } else if (progress >= 1.0f) {
        phase_ = Phase::Done;
        secondsLeft_ = 0.0;
    } else if (progress > 0.0f) {
        if (phase_ != Phase::Running || !startTime_) {
            phase_ = Phase::Running;
            startTime_ = now;
            startProgress_ = progress;
            secondsLeft_.reset();
        } else if (progress > startProgress_ && now > *startTime_) {
            const double rate = (progress - startProgress_) / (now - *startTime_);
            secondsLeft_ = (1.0 - progress) / rate;
        }
    } else {
        // 0: no update runs (none started yet, or an abandoned one).
        phase_ = Phase::None;
        startTime_.reset();
        secondsLeft_.reset();
    }
}

}  // namespace kxmonitor
