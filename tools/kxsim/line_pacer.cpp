#include "tools/kxsim/line_pacer.h"

#include <algorithm>
#include <limits>

namespace kxsim {

std::size_t LinePacer::allowance(double now) {
    if (bytesPerSecond_ <= 0.0) return std::numeric_limits<std::size_t>::max();
    if (last_ < 0.0) {
        budget_ = kBurst;
    } else if (now > last_) {
        budget_ = std::min(kBurst, budget_ + (now - last_) * bytesPerSecond_);
    }
    last_ = std::max(last_, now);
    return static_cast<std::size_t>(budget_);
}

void LinePacer::sent(std::size_t count) {
    if (bytesPerSecond_ <= 0.0) return;
    budget_ = std::max(0.0, budget_ - static_cast<double>(count));
}

}  // namespace kxsim
