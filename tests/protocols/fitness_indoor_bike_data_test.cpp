// Indoor Bike Data: field by field by the flags, cut records, records in parts.
#include "protocols/fitness_indoor_bike_data.h"

#include <gtest/gtest.h>

#include <functional>

#include "protocols/fitness_test_bytes.h"

using namespace kx;
using namespace kx::test;

namespace {

// A trainer's 20-byte record: 19.05 km/h, 61 rpm, 5 m, resistance 20, 97 W, HR 0.
const Bytes kTrainer = {0xFE, 0x02, 0x71, 0x07, 0x17, 0x07, 0x7A, 0x00, 0x7A, 0x00,
                        0x05, 0x00, 0x00, 0x14, 0x00, 0x61, 0x00, 0x61, 0x00, 0x00};
// A console's 21 bytes: 13.4 km/h, 36 rpm, 33 m, level 1, 24 W, energy, HR 86, 16 s.
const Bytes kConsole = {0x74, 0x0B, 0x3C, 0x05, 0x48, 0x00, 0x21, 0x00, 0x00, 0x01, 0x00,
                        0x18, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x56, 0x10, 0x00};
// Speed and elapsed time only: no cadence.
const Bytes kSpeedOnly = {0x00, 0x08, 0xE6, 0x08, 0x1F, 0x00};

IndoorBikeData decoded(const Bytes& bytes, FitnessDecode expected = FitnessDecode::Ok) {
    IndoorBikeData d;
    EXPECT_EQ(decodeExact(decodeIndoorBikeData, bytes, d), expected);
    return d;
}

TEST(IndoorBikeData, RecordsOfRealMachines) {
    const IndoorBikeData t = decoded(kTrainer);
    EXPECT_FALSE(t.moreData);
    EXPECT_EQ(t.fields, kIbdInstantaneousSpeed | kIbdAverageSpeed | kIbdInstantaneousCadence |
                            kIbdAverageCadence | kIbdTotalDistance | kIbdResistanceLevel |
                            kIbdInstantaneousPower | kIbdAveragePower | kIbdHeartRate);
    EXPECT_FLOAT_EQ(t.instantaneousSpeed, 19.05f);
    EXPECT_FLOAT_EQ(t.averageSpeed, 18.15f);
    EXPECT_FLOAT_EQ(t.instantaneousCadence, 61.0f);  // 122 half revolutions per minute
    EXPECT_FLOAT_EQ(t.averageCadence, 61.0f);
    EXPECT_EQ(t.totalDistance, 5u);
    EXPECT_EQ(t.resistanceLevel, 20);
    EXPECT_EQ(t.instantaneousPower, 97);
    EXPECT_EQ(t.averagePower, 97);
    EXPECT_EQ(t.heartRate, 0);

    const IndoorBikeData c = decoded(kConsole);
    EXPECT_EQ(c.fields, kIbdInstantaneousSpeed | kIbdInstantaneousCadence | kIbdTotalDistance |
                            kIbdResistanceLevel | kIbdInstantaneousPower | kIbdExpendedEnergy |
                            kIbdHeartRate | kIbdElapsedTime);
    EXPECT_FLOAT_EQ(c.instantaneousSpeed, 13.4f);
    EXPECT_FLOAT_EQ(c.instantaneousCadence, 36.0f);
    EXPECT_EQ(c.totalDistance, 33u);
    EXPECT_EQ(c.resistanceLevel, 1);
    EXPECT_EQ(c.instantaneousPower, 24);
    EXPECT_EQ(c.totalEnergy, 2);
    EXPECT_EQ(c.heartRate, 86);
    EXPECT_EQ(c.elapsedTime, 16);

    const IndoorBikeData s = decoded(kSpeedOnly);
    EXPECT_EQ(s.fields, kIbdInstantaneousSpeed | kIbdElapsedTime);
    EXPECT_FLOAT_EQ(s.instantaneousSpeed, 22.78f);
    EXPECT_EQ(s.elapsedTime, 31);
}

TEST(IndoorBikeData, EachFlagAloneReadsItsField) {
    // Bit 0 set in every case but the first: the speed is absent.
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint16_t field;
        std::function<double(const IndoorBikeData&)> value;
        double expected;
    };
    const Case cases[] = {
        {"instantaneous speed",
         {0x00, 0x00, 0x10, 0x27},
         kIbdInstantaneousSpeed,
         [](auto& d) { return d.instantaneousSpeed; },
         100.0},
        {"average speed",
         {0x03, 0x00, 0xE8, 0x03},
         kIbdAverageSpeed,
         [](auto& d) { return d.averageSpeed; },
         10.0},
        {"instantaneous cadence",
         {0x05, 0x00, 0xB5, 0x00},
         kIbdInstantaneousCadence,
         [](auto& d) { return d.instantaneousCadence; },
         90.5},
        {"average cadence",
         {0x09, 0x00, 0x01, 0x00},
         kIbdAverageCadence,
         [](auto& d) { return d.averageCadence; },
         0.5},
        {"total distance",
         {0x11, 0x00, 0x01, 0x02, 0x03},
         kIbdTotalDistance,
         [](auto& d) { return d.totalDistance; },
         0x030201},
        {"resistance level",
         {0x21, 0x00, 0xFE, 0xFF},
         kIbdResistanceLevel,
         [](auto& d) { return d.resistanceLevel; },
         -2},
        {"instantaneous power",
         {0x41, 0x00, 0x9C, 0xFF},
         kIbdInstantaneousPower,
         [](auto& d) { return d.instantaneousPower; },
         -100},
        {"average power",
         {0x81, 0x00, 0x2C, 0x01},
         kIbdAveragePower,
         [](auto& d) { return d.averagePower; },
         300},
        {"expended energy",
         {0x01, 0x01, 0x10, 0x00, 0x20, 0x01, 0x07},
         kIbdExpendedEnergy,
         [](auto& d) { return d.totalEnergy * 1e6 + d.energyPerHour * 1e3 + d.energyPerMinute; },
         16e6 + 288e3 + 7},
        {"heart rate", {0x01, 0x02, 0xB4}, kIbdHeartRate, [](auto& d) { return d.heartRate; }, 180},
        {"metabolic equivalent",
         {0x01, 0x04, 0x2D},
         kIbdMetabolicEquivalent,
         [](auto& d) { return d.metabolicEquivalent; },
         4.5},
        {"elapsed time",
         {0x01, 0x08, 0x10, 0x0E},
         kIbdElapsedTime,
         [](auto& d) { return d.elapsedTime; },
         3600},
        {"remaining time",
         {0x01, 0x10, 0xFF, 0xFF},
         kIbdRemainingTime,
         [](auto& d) { return d.remainingTime; },
         65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IndoorBikeData d = decoded(c.bytes);
        EXPECT_EQ(d.fields, c.field);
        EXPECT_EQ(d.moreData, c.field != kIbdInstantaneousSpeed);
        EXPECT_NEAR(c.value(d), c.expected, 1e-4);
        // Each field needs all its bytes.
        decoded(prefix(c.bytes, c.bytes.size() - 1), FitnessDecode::Truncated);
    }
}

TEST(IndoorBikeData, ACutRecordKeepsOnlyTheWholeFieldsBeforeTheCut) {
    for (const Bytes& full : {kTrainer, kConsole, kSpeedOnly}) {
        const IndoorBikeData whole = decoded(full);
        for (std::size_t n = 0; n < full.size(); ++n) {
            SCOPED_TRACE(n);
            const IndoorBikeData cut = decoded(prefix(full, n), FitnessDecode::Truncated);
            EXPECT_EQ(cut.fields & ~whole.fields, 0);
            // What was filled is what the whole record says.
            if (cut.fields & kIbdInstantaneousSpeed) {
                EXPECT_EQ(cut.instantaneousSpeed, whole.instantaneousSpeed);
            }
            if (cut.fields & kIbdInstantaneousCadence) {
                EXPECT_EQ(cut.instantaneousCadence, whole.instantaneousCadence);
            }
            if (cut.fields & kIbdTotalDistance) {
                EXPECT_EQ(cut.totalDistance, whole.totalDistance);
            }
            if (cut.fields & kIbdInstantaneousPower) {
                EXPECT_EQ(cut.instantaneousPower, whole.instantaneousPower);
            }
        }
    }
    // The trainer's record cut to 19 bytes: everything but the heart rate.
    const IndoorBikeData cut = decoded(prefix(kTrainer, 19), FitnessDecode::Truncated);
    EXPECT_EQ(cut.fields, decoded(kTrainer).fields & ~kIbdHeartRate);
    EXPECT_EQ(cut.averagePower, 97);
    // A field the flags announce past the end, after a whole one.
    EXPECT_EQ(decoded({0x44, 0x00, 0x10, 0x00, 0x64, 0x00, 0x64}, FitnessDecode::Truncated).fields,
              kIbdInstantaneousSpeed | kIbdInstantaneousCadence);
}

TEST(IndoorBikeData, BytesAfterTheLastFieldAreReported) {
    const IndoorBikeData d = decoded(kSpeedOnly + Bytes{0x00}, FitnessDecode::ExtraBytes);
    EXPECT_EQ(d.fields, kIbdInstantaneousSpeed | kIbdElapsedTime);
    // The reserved bits announce nothing that could be read.
    EXPECT_EQ(decoded({0x01, 0xE0}).fields, 0);
}

TEST(IndoorBikeData, PartsJoinIntoOneRecord) {
    // The console's record in two self-describing parts: cadence, distance,
    // power, heart rate first (more data), then the speed and the time.
    const Bytes first = {0x55, 0x02, 0x48, 0x00, 0x21, 0x00, 0x00, 0x18, 0x00, 0x56};
    const Bytes last = {0x00, 0x08, 0x3C, 0x05, 0x10, 0x00};
    IndoorBikeAssembler assembler;
    EXPECT_FALSE(assembler.add(decoded(first)));
    ASSERT_TRUE(assembler.add(decoded(last)));
    const IndoorBikeData& r = assembler.record();
    EXPECT_FALSE(r.moreData);
    EXPECT_EQ(r.fields, kIbdInstantaneousSpeed | kIbdInstantaneousCadence | kIbdTotalDistance |
                            kIbdInstantaneousPower | kIbdHeartRate | kIbdElapsedTime);
    EXPECT_FLOAT_EQ(r.instantaneousSpeed, 13.4f);
    EXPECT_FLOAT_EQ(r.instantaneousCadence, 36.0f);
    EXPECT_EQ(r.instantaneousPower, 24);
    EXPECT_EQ(r.heartRate, 86);
    EXPECT_EQ(r.elapsedTime, 16);

    // The next record starts empty: nothing of the last one is carried over.
    EXPECT_TRUE(assembler.add(decoded(kSpeedOnly)));
    EXPECT_EQ(assembler.record().fields, kIbdInstantaneousSpeed | kIbdElapsedTime);
}

TEST(IndoorBikeData, AMachineThatAlwaysSetsMoreDataStillGivesRecords) {
    // No speed sensor: every notification is cadence and power with bit 0 set.
    IndoorBikeAssembler assembler;
    EXPECT_FALSE(assembler.add(decoded({0x45, 0x00, 0xA0, 0x00, 0x64, 0x00})));  // 80 rpm, 100 W
    ASSERT_TRUE(assembler.add(decoded({0x45, 0x00, 0xA2, 0x00, 0x6E, 0x00})));   // 81 rpm, 110 W
    EXPECT_FLOAT_EQ(assembler.record().instantaneousCadence, 80.0f);
    EXPECT_EQ(assembler.record().instantaneousPower, 100);
    ASSERT_TRUE(assembler.add(decoded({0x45, 0x00, 0xA4, 0x00, 0x78, 0x00})));
    EXPECT_FLOAT_EQ(assembler.record().instantaneousCadence, 81.0f);

    // A whole record after a pending part that shares a field: the newer wins.
    ASSERT_TRUE(assembler.add(decoded({0x44, 0x00, 0x10, 0x27, 0xA6, 0x00, 0x82, 0x00})));
    EXPECT_FLOAT_EQ(assembler.record().instantaneousCadence, 83.0f);
    EXPECT_EQ(assembler.record().instantaneousPower, 130);
    EXPECT_EQ(assembler.record().fields,
              kIbdInstantaneousSpeed | kIbdInstantaneousCadence | kIbdInstantaneousPower);
}

}  // namespace
