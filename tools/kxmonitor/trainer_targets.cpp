#include "trainer_targets.h"

#include <algorithm>
#include <cstdio>

namespace kxmonitor {

TrainerTargets::TrainerTargets(const MonitorOptions& options)
    : grade_(options.grade),
      power_(options.targetPower),
      gradeChanged_(options.grade.has_value()),
      powerChanged_(options.targetPower.has_value()) {}

void TrainerTargets::step(const TrainerSteps& steps) {
    if (steps.grade != 0) {
        const float next =
            std::clamp(grade_.value_or(0.0f) + steps.grade * kGradeStep, -kMaxGrade, kMaxGrade);
        gradeChanged_ = gradeChanged_ || next != grade_;
        grade_ = next;
        powerChosenLast_ = false;
    }
    if (steps.power != 0) {
        const float next =
            std::clamp(power_.value_or(kStartTargetPower) + steps.power * kPowerStep, 0.0f, kMaxTargetPower);
        powerChanged_ = powerChanged_ || next != power_;
        power_ = next;
        powerChosenLast_ = true;
    }
}

std::string TrainerTargets::send(const PluginApi& api, bool all) {
    if (all) {
        gradeChanged_ = grade_.has_value();
        powerChanged_ = power_.has_value();
    }
    // Two statements: the operands of + may go in either order.
    std::string echo = powerChosenLast_ ? sendGrade(api) : sendPower(api);
    echo += powerChosenLast_ ? sendPower(api) : sendGrade(api);
    return echo;
}

std::string TrainerTargets::sendGrade(const PluginApi& api) {
    if (!gradeChanged_) return "";
    gradeChanged_ = false;
    api.KXSetGrade(*grade_);
    sentGrade_ = grade_;
    char text[48];
    std::snprintf(text, sizeof text, " Sent grade %+.1f %%.", *grade_ + 0.0f);
    return text;
}

std::string TrainerTargets::sendPower(const PluginApi& api) {
    if (!powerChanged_) return "";
    powerChanged_ = false;
    api.KXSetTargetPower(*power_);
    sentPower_ = power_;
    char text[48];
    std::snprintf(text, sizeof text, " Sent target power %.0f W.", *power_);
    return text;
}

}  // namespace kxmonitor
