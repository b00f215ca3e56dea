#include "protocols/fitness_indoor_bike_data.h"

namespace kx {

FitnessDecode decodeIndoorBikeData(const std::uint8_t* data, std::size_t length, IndoorBikeData& out) {
    out = IndoorBikeData{};
    FitnessBytes in(data, length);
    if (!in.has(2)) return FitnessDecode::Truncated;
    const std::uint16_t flags = in.u16();
    out.moreData = (flags & 1u) != 0;
    // The wire's flags with bit 0 turned into "speed present".
    const std::uint16_t announced = static_cast<std::uint16_t>(flags ^ 1u);
    // True when `field` is announced and its `size` bytes are there: it counts as filled.
    auto take = [&](std::uint16_t field, std::size_t size) {
        if ((announced & field) == 0 || !in.has(size)) return false;
        out.fields = static_cast<std::uint16_t>(out.fields | field);
        return true;
    };

    if (take(kIbdInstantaneousSpeed, 2)) out.instantaneousSpeed = in.u16() * 0.01f;
    if (take(kIbdAverageSpeed, 2)) out.averageSpeed = in.u16() * 0.01f;
    if (take(kIbdInstantaneousCadence, 2)) out.instantaneousCadence = in.u16() * 0.5f;
    if (take(kIbdAverageCadence, 2)) out.averageCadence = in.u16() * 0.5f;
    if (take(kIbdTotalDistance, 3)) out.totalDistance = in.u24();
    if (take(kIbdResistanceLevel, 2)) out.resistanceLevel = in.s16();
    if (take(kIbdInstantaneousPower, 2)) out.instantaneousPower = in.s16();
    if (take(kIbdAveragePower, 2)) out.averagePower = in.s16();
    if (take(kIbdExpendedEnergy, 5)) {
        out.totalEnergy = in.u16();
        out.energyPerHour = in.u16();
        out.energyPerMinute = in.u8();
    }
    if (take(kIbdHeartRate, 1)) out.heartRate = in.u8();
    if (take(kIbdMetabolicEquivalent, 1)) out.metabolicEquivalent = in.u8() * 0.1f;
    if (take(kIbdElapsedTime, 2)) out.elapsedTime = in.u16();
    if (take(kIbdRemainingTime, 2)) out.remainingTime = in.u16();
    // Bits 13-15 are reserved: no field of theirs can be read.
    return in.status();
}

namespace {

// Copies the fields `part` filled into `into`.
void mergeFields(IndoorBikeData& into, const IndoorBikeData& part) {
    const std::uint16_t f = part.fields;
    if (f & kIbdInstantaneousSpeed) into.instantaneousSpeed = part.instantaneousSpeed;
    if (f & kIbdAverageSpeed) into.averageSpeed = part.averageSpeed;
    if (f & kIbdInstantaneousCadence) into.instantaneousCadence = part.instantaneousCadence;
    if (f & kIbdAverageCadence) into.averageCadence = part.averageCadence;
    if (f & kIbdTotalDistance) into.totalDistance = part.totalDistance;
    if (f & kIbdResistanceLevel) into.resistanceLevel = part.resistanceLevel;
    if (f & kIbdInstantaneousPower) into.instantaneousPower = part.instantaneousPower;
    if (f & kIbdAveragePower) into.averagePower = part.averagePower;
    if (f & kIbdExpendedEnergy) {
        into.totalEnergy = part.totalEnergy;
        into.energyPerHour = part.energyPerHour;
        into.energyPerMinute = part.energyPerMinute;
    }
    if (f & kIbdHeartRate) into.heartRate = part.heartRate;
    if (f & kIbdMetabolicEquivalent) into.metabolicEquivalent = part.metabolicEquivalent;
    if (f & kIbdElapsedTime) into.elapsedTime = part.elapsedTime;
    if (f & kIbdRemainingTime) into.remainingTime = part.remainingTime;
    into.fields = static_cast<std::uint16_t>(into.fields | f);
    into.moreData = part.moreData;
}

}  // namespace

bool IndoorBikeAssembler::add(const IndoorBikeData& part) {
    if ((pending_.fields & part.fields) != 0) {
        // A field again: the pending record was whole already.
        record_ = pending_;
        record_.moreData = false;
        pending_ = part;
        if (part.moreData) return true;
        // This part is a whole record of its own too; the newer one wins.
        record_ = part;
        pending_ = IndoorBikeData{};
        return true;
    }
    mergeFields(pending_, part);
    if (part.moreData) return false;
    record_ = pending_;
    pending_ = IndoorBikeData{};
    return true;
}

void IndoorBikeAssembler::clear() {
    pending_ = IndoorBikeData{};
    record_ = IndoorBikeData{};
}

}  // namespace kx
