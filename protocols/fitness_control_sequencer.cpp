#include "protocols/fitness_control_sequencer.h"

#include <cmath>

#include "core/diagnostics.h"

namespace kx {

namespace {

constexpr const char* kSettingNames[] = {"target resistance", "target power", "simulation"};
constexpr std::uint8_t kSettingOps[] = {kFtmsSetTargetResistance, kFtmsSetTargetPower, kFtmsSetSimulation};

float rounded(float value, float resolution) { return std::round(value / resolution) * resolution; }

ResistanceWidth otherWidth(ResistanceWidth width) {
    return width == ResistanceWidth::U8 ? ResistanceWidth::S16 : ResistanceWidth::U8;
}

// A clock that went back (a new stopwatch) starts a wait again from `now`
// instead of holding it for good.
void notAfter(float& time, float now) {
    if (time > now) time = now;
}

// Order numbers compared across their wrap.
bool askedBefore(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

float gradeForLevel(std::uint8_t level) {
    const std::uint8_t top = kMaxGameResistanceLevel;
    return kGradeAtTopLevel * static_cast<float>(level < top ? level : top) / static_cast<float>(top);
}

void ControlSequencer::connected(const MachineControl& control) {
    connected_ = true;
    control_ = control;
    supported_[kResistanceOp] = control.resistance;
    supported_[kPowerOp] = control.power;
    supported_[kSimulationOp] = control.simulation;
    for (bool& reported : reported_) reported = false;
    // A back-off under way goes on: a machine that drops the link when it
    // locks up is not asked again at every reconnection.
    controlHeld_ = false;
    controlReported_ = false;
    width_ = control.resistanceWidth;
    widthProven_ = false;
    nextInOtherWidth_ = false;
    underWay_ = UnderWay{};
    sentAny_ = false;
    started_ = !control.startFirst;
    forgetSettings();
}

void ControlSequencer::disconnected() {
    connected_ = false;
    controlHeld_ = false;
    underWay_ = UnderWay{};
}

// The machine holds none of our settings: each kind's newest wish goes once more.
void ControlSequencer::forgetSettings() {
    for (float& value : acknowledged_) value = kNone;
    for (Wish& wish : wishes_) {
        wish.acknowledged = false;
        wish.retried = false;
        wish.pending = wish.asked;
    }
}

void ControlSequencer::want(Kind kind, float value) {
    Wish& wish = wishes_[kind];
    if (wish.asked && wish.value == value) return;
    wish.asked = true;
    wish.value = value;
    wish.order = ++asked_;
    wish.pending = true;
    wish.retried = false;
}

void ControlSequencer::wantResistance(std::uint8_t level) {
    want(kResistanceWish, level < kMaxGameResistanceLevel ? level : kMaxGameResistanceLevel);
}

void ControlSequencer::wantPower(float watts) {
    if (std::isfinite(watts)) want(kPowerWish, watts);
}

void ControlSequencer::wantGrade(float percent) {
    if (std::isfinite(percent)) want(kGradeWish, percent);
}

bool ControlSequencer::resolve(Kind kind, Target& out) const {
    const float value = wishes_[kind].value;
    switch (kind) {
        case kResistanceWish: {
            const auto level = static_cast<std::uint8_t>(value);
            if (supported_[kResistanceOp]) {
                out = {kResistanceOp, rounded(machineResistanceFor(level, control_.range), 0.1f)};
                return true;
            }
            if (supported_[kSimulationOp]) {
                out = {kSimulationOp, rounded(gradeForLevel(level), 0.01f)};
                return true;
            }
            return false;
        }
        case kPowerWish:
            out = {kPowerOp, rounded(value, 1.0f)};
            return supported_[kPowerOp];
        case kGradeWish:
            out = {kSimulationOp, rounded(value, 0.01f)};
            return supported_[kSimulationOp];
        default:
            return false;
    }
}

ControlPointRequest ControlSequencer::requestFor(const Target& target) const {
    switch (target.setting) {
        case kResistanceOp:
            return targetResistanceRequest(target.value, width_);
        case kPowerOp:
            return targetPowerRequest(target.value);
        default:
            return simulationRequest(0.0f, target.value);
    }
}

bool ControlSequencer::next(float now, ControlPointRequest& out) {
    if (!connected_) return false;
    notAfter(underWay_.sentAt, now);
    notAfter(lastSentAt_, now);
    notAfter(refusedAt_, now);
    if (underWay_.active) {
        if (now - underWay_.sentAt < kResponseLimit) return false;
        unanswered(now, true);
    }
    if (sentAny_ && now - lastSentAt_ < kRequestSpacing) return false;

    // The oldest-asked waiting kind that still means a write.
    Kind kind = kKinds;
    Target target;
    for (;;) {
        kind = kKinds;
        for (int k = 0; k < kKinds; ++k)
            if (wishes_[k].pending && (kind == kKinds || askedBefore(wishes_[k].order, wishes_[kind].order)))
                kind = static_cast<Kind>(k);
        if (kind == kKinds) return false;
        Wish& wish = wishes_[kind];
        if (!resolve(kind, target)) {
            static constexpr Setting kOwnSetting[] = {kResistanceOp, kPowerOp, kSimulationOp};
            reportUnsupported(kOwnSetting[kind]);
            wish.pending = false;
            continue;
        }
        if (wish.acknowledged && wish.acknowledgedAs.setting == target.setting &&
            wish.acknowledgedAs.value == target.value) {
            wish.pending = false;  // the machine holds it already
            continue;
        }
        break;
    }

    if (!controlHeld_ && controlRefused_ && now - refusedAt_ < kControlBackOff) return false;
    underWay_ = UnderWay{};
    underWay_.active = true;
    if (!controlHeld_) {
        underWay_.control = true;
        out = requestControlRequest();
    } else if (!started_) {
        underWay_.start = true;
        out = startOrResumeRequest();
    } else {
        underWay_.kind = kind;
        underWay_.target = target;
        underWay_.width = width_;
        underWay_.otherWidth = target.setting == kResistanceOp && nextInOtherWidth_;
        wishes_[kind].pending = false;
        out = requestFor(target);
    }
    underWay_.sentAt = now;
    lastSentAt_ = now;
    sentAny_ = true;
    return true;
}

void ControlSequencer::onResponse(const ControlPointResponse& response, float now) {
    if (!underWay_.active) return;
    const std::uint8_t op = underWay_.control ? std::uint8_t{kFtmsRequestControl}
                            : underWay_.start ? std::uint8_t{kFtmsStartOrResume}
                                              : kSettingOps[underWay_.target.setting];
    if (response.requestOp != op) return;
    const UnderWay was = underWay_;
    underWay_.active = false;
    const auto result = static_cast<ControlResult>(response.result);

    if (was.start) {
        started_ = true;  // whatever it answered: a machine that is running may refuse it
        return;
    }
    if (was.control) {
        if (result == ControlResult::Success) {
            controlHeld_ = true;
            controlRefused_ = false;
        } else {
            controlFailed(now);
        }
        return;
    }

    Wish& wish = wishes_[was.kind];
    const Setting setting = was.target.setting;
    switch (result) {
        case ControlResult::Success:
            acknowledged_[setting] = was.target.value;
            wish.acknowledged = true;
            wish.acknowledgedAs = was.target;
            if (setting == kResistanceOp) {
                widthProven_ = true;
                nextInOtherWidth_ = false;
            }
            return;
        case ControlResult::NotSupported:
            supported_[setting] = false;
            reportUnsupported(setting);
            wish.pending = true;  // resolved again: a level may go as a grade, else it is dropped
            return;
        case ControlResult::InvalidParameter:
            if (setting == kResistanceOp && !widthProven_) {
                width_ = otherWidth(was.width);
                nextInOtherWidth_ = !was.otherWidth;
                if (nextInOtherWidth_) wish.pending = true;
            }
            return;  // otherwise the value itself is refused: given up
        case ControlResult::ControlNotPermitted:
            controlHeld_ = false;
            settingFailed(was.kind);
            return;
        default:
            settingFailed(was.kind);
            return;
    }
}

void ControlSequencer::onControlLost() { controlHeld_ = false; }

void ControlSequencer::onReset() {
    controlHeld_ = false;
    started_ = !control_.startFirst;
    forgetSettings();
}

void ControlSequencer::onWriteFailed(float now) {
    if (underWay_.active) unanswered(now, false);
}

void ControlSequencer::unanswered(float now, bool timedOut) {
    const UnderWay was = underWay_;
    underWay_.active = false;
    if (was.start) {
        started_ = true;  // not asked again: the settings go on
        return;
    }
    if (was.control) {
        if (timedOut) ++controlTimeouts_;
        controlFailed(now);
        return;
    }
    if (was.otherWidth) nextInOtherWidth_ = true;  // the other width is still untried
    settingFailed(was.kind);
}

void ControlSequencer::controlFailed(float now) {
    controlRefused_ = true;
    refusedAt_ = now;
    if (controlReported_) return;
    controlReported_ = true;
    diag("Fitness machine: Request Control failed; asked again at most every %d s while a setting waits\n",
         static_cast<int>(kControlBackOff));
}

// Written once more, unless a newer wish of its kind already waits or the
// extra write is spent.
void ControlSequencer::settingFailed(Kind kind) {
    Wish& wish = wishes_[kind];
    if (wish.pending || wish.retried) return;
    wish.retried = true;
    wish.pending = true;
}

void ControlSequencer::reportUnsupported(Setting setting) {
    if (reported_[setting]) return;
    reported_[setting] = true;
    diag("Fitness machine: %s not supported\n", kSettingNames[setting]);
}

float ControlSequencer::acknowledgedResistance() const { return acknowledged_[kResistanceOp]; }
float ControlSequencer::acknowledgedPower() const { return acknowledged_[kPowerOp]; }
float ControlSequencer::acknowledgedGrade() const { return acknowledged_[kSimulationOp]; }

}  // namespace kx
