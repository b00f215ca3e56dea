#include "protocols/fitness_machine_features.h"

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

}  // namespace kx
