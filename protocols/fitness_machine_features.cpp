#include "protocols/fitness_machine_features.h"

#include <cmath>

namespace kx {

FitnessDecode decodeMachineFeatures(const std::uint8_t* data, std::size_t length,
                                    FitnessMachineFeatures& out) {
    out = FitnessMachineFeatures{};
    FitnessBytes in(data, length);
    if (!in.has(8)) return FitnessDecode::Truncated;
    out.machineFeatures = in.u32();
    out.targetSettings = in.u32();
    return in.status();
}

FitnessDecode decodeResistanceRange(const std::uint8_t* data, std::size_t length, ResistanceLevelRange& out) {
    out = ResistanceLevelRange{};
    FitnessBytes in(data, length);
    if (!in.has(6)) return FitnessDecode::Truncated;
    const std::int16_t minimum = in.s16();
    const std::int16_t maximum = in.s16();
    const std::uint16_t increment = in.u16();
    if (minimum > maximum) return FitnessDecode::Invalid;
    out.minimum = minimum * 0.1f;
    out.maximum = maximum * 0.1f;
    out.increment = increment * 0.1f;
    return in.status();
}

float machineResistanceFor(std::uint8_t level, const ResistanceLevelRange& range) {
    const float share =
        static_cast<float>(level < kMaxGameResistanceLevel ? level : kMaxGameResistanceLevel) /
        kMaxGameResistanceLevel;
    const float span = range.maximum - range.minimum;
    const float value = range.minimum + span * share;
    if (!(range.increment > 0.0f)) return value;
    float steps = std::round((value - range.minimum) / range.increment);
    if (range.minimum + steps * range.increment > range.maximum) steps = std::floor(span / range.increment);
    return range.minimum + steps * range.increment;
}

}  // namespace kx
