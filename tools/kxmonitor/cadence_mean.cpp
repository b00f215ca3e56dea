#include "cadence_mean.h"

namespace kxmonitor {

void CadenceMean::observe(double time, double rpm) {
    readings_.emplace_back(time, rpm);
    while (readings_.front().first < time - kWindowSeconds) readings_.pop_front();
}

double CadenceMean::mean() const {
    if (readings_.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& [time, rpm] : readings_) sum += rpm;
    return sum / static_cast<double>(readings_.size());
}

}  // namespace kxmonitor
