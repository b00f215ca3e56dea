#pragma once
// Indoor Bike Data (0x2AD2): a u16 flags field, then the fields the flags
// announce in bit order. Flag bit 0 ("more data") set means the instantaneous
// speed is ABSENT and more of the record follows in a later notification; a
// record longer than the 20 bytes a notification holds comes in parts, each
// with its own flags.
#include <cstddef>
#include <cstdint>

#include "protocols/fitness_bytes.h"

namespace kx {

// Bits of IndoorBikeData::fields: the wire's flag bits, except that bit 0
// here means the instantaneous speed is present (the wire's bit 0 clear).
enum IndoorBikeField : std::uint16_t {
    kIbdInstantaneousSpeed = 1u << 0,
    kIbdAverageSpeed = 1u << 1,
    kIbdInstantaneousCadence = 1u << 2,
    kIbdAverageCadence = 1u << 3,
    kIbdTotalDistance = 1u << 4,
    kIbdResistanceLevel = 1u << 5,
    kIbdInstantaneousPower = 1u << 6,
    kIbdAveragePower = 1u << 7,
    kIbdExpendedEnergy = 1u << 8,
    kIbdHeartRate = 1u << 9,
    kIbdMetabolicEquivalent = 1u << 10,
    kIbdElapsedTime = 1u << 11,
    kIbdRemainingTime = 1u << 12,
};

struct IndoorBikeData {
    std::uint16_t fields = 0;             // IndoorBikeField bits of the fields filled
    bool moreData = false;                // the wire's bit 0: more of this record follows
    float instantaneousSpeed = 0;         // km/h
    float averageSpeed = 0;               // km/h
    float instantaneousCadence = 0;       // rpm
    float averageCadence = 0;             // rpm
    std::uint32_t totalDistance = 0;      // m
    std::int16_t resistanceLevel = 0;     // the machine's own level, unitless
    std::int16_t instantaneousPower = 0;  // W
    std::int16_t averagePower = 0;        // W
    std::uint16_t totalEnergy = 0;        // kcal
    std::uint16_t energyPerHour = 0;      // kcal/h
    std::uint8_t energyPerMinute = 0;     // kcal/min
    std::uint8_t heartRate = 0;           // bpm
    float metabolicEquivalent = 0;
    std::uint16_t elapsedTime = 0;    // s
    std::uint16_t remainingTime = 0;  // s
};

// Decodes one notification into `out` (reset first). Truncated leaves the
// fields read before the cut in `out.fields`.
FitnessDecode decodeIndoorBikeData(const std::uint8_t* data, std::size_t length, IndoorBikeData& out);

// Joins the parts of a record: each part's fields overwrite the pending
// record's, and the part with "more data" clear ends the record. A part that
// repeats a field already pending also ends the pending record first, so a
// machine that sets "more data" on every notification (one with no speed
// sensor) still yields a record per notification.
class IndoorBikeAssembler {
public:
    // True when `record()` holds a finished record; it stays there until the
    // next call.
    bool add(const IndoorBikeData& part);
    const IndoorBikeData& record() const { return record_; }
    void clear();

private:
    IndoorBikeData pending_;
    IndoorBikeData record_;
};

}  // namespace kx
