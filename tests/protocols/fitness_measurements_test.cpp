// Cycling Power, CSC and Heart Rate measurements: each flag's field, cut
// notifications, the revolution data and the RR intervals.
#include <gtest/gtest.h>

#include "protocols/fitness_cycling_measurements.h"
#include "protocols/fitness_heart_rate.h"
#include "protocols/fitness_test_bytes.h"

using namespace kx;
using namespace kx::test;

namespace {

template <class Out>
Out decoded(FitnessDecode (*decoder)(const std::uint8_t*, std::size_t, Out&), const Bytes& bytes,
            FitnessDecode expected = FitnessDecode::Ok) {
    Out out;
    EXPECT_EQ(decodeExact(decoder, bytes, out), expected);
    return out;
}

TEST(CyclingPowerMeasurement, ACrankPowerMeter) {
    // Torque present, torque source flag, crank data: 12 revolutions at 17125/1024 s.
    const Bytes bytes = {0x2C, 0x00, 0x00, 0x00, 0x9F, 0x00, 0x0C, 0x00, 0xE5, 0x42};
    const CyclingPowerMeasurement m = decoded(decodeCyclingPower, bytes);
    EXPECT_EQ(m.instantaneousPower, 0);
    EXPECT_TRUE(m.hasAccumulatedTorque);
    EXPECT_FLOAT_EQ(m.accumulatedTorque, 159.0f / 32.0f);
    EXPECT_FALSE(m.wheel.present);
    ASSERT_TRUE(m.crank.present);
    EXPECT_EQ(m.crank.revolutions, 12u);
    EXPECT_EQ(m.crank.eventTime, 17125);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const CyclingPowerMeasurement cut =
            decoded(decodeCyclingPower, prefix(bytes, n), FitnessDecode::Truncated);
        EXPECT_FALSE(cut.crank.present);
        EXPECT_EQ(cut.hasAccumulatedTorque, n >= 6);
    }
}

TEST(CyclingPowerMeasurement, EveryFieldInBitOrder) {
    // 250 W; balance 50 %; torque; wheel 0x01020304 revolutions at 2048 ticks;
    // crank 7 at 1024; force, torque and angle extremes; both dead spots; 9 kJ.
    const Bytes all = Bytes{0xF5, 0x0F, 0xFA, 0x00} + Bytes{100} + u16(64) + Bytes{0x04, 0x03, 0x02, 0x01} +
                      u16(2048) + u16(7) + u16(1024) + Bytes(4, 0xAA) + Bytes(4, 0xBB) + Bytes(3, 0xCC) +
                      u16(90) + u16(270) + u16(9);
    const CyclingPowerMeasurement m = decoded(decodeCyclingPower, all);
    EXPECT_EQ(m.instantaneousPower, 250);
    EXPECT_FLOAT_EQ(m.pedalPowerBalance, 50.0f);
    EXPECT_FLOAT_EQ(m.accumulatedTorque, 2.0f);
    EXPECT_EQ(m.wheel.revolutions, 0x01020304u);
    EXPECT_EQ(m.wheel.eventTime, 2048);
    EXPECT_EQ(m.crank.revolutions, 7u);
    EXPECT_EQ(m.crank.eventTime, 1024);
    ASSERT_TRUE(m.hasAccumulatedEnergy);
    EXPECT_EQ(m.accumulatedEnergy, 9);

    // Negative power, and the flags without a field of their own.
    const CyclingPowerMeasurement flagsOnly = decoded(decodeCyclingPower, {0x0A, 0x10, 0xF6, 0xFF});
    EXPECT_EQ(flagsOnly.instantaneousPower, -10);
    EXPECT_FALSE(flagsOnly.hasBalance || flagsOnly.hasAccumulatedTorque || flagsOnly.hasAccumulatedEnergy);

    decoded(decodeCyclingPower, all + Bytes{0}, FitnessDecode::ExtraBytes);
    // Cut inside the skipped extremes: the energy after them is not read.
    const CyclingPowerMeasurement cut =
        decoded(decodeCyclingPower, prefix(all, 22), FitnessDecode::Truncated);
    EXPECT_TRUE(cut.crank.present);
    EXPECT_FALSE(cut.hasAccumulatedEnergy);
}

TEST(SpeedCadenceMeasurement, WheelCrankOrBoth) {
    struct Case {
        const char* name;
        Bytes bytes;
        FitnessDecode status;
        bool wheel, crank;
        std::uint32_t wheelRevolutions;
        std::uint16_t wheelTime;
        std::uint32_t crankRevolutions;
        std::uint16_t crankTime;
    };
    const Bytes wheel = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04};
    const Bytes crank = {0xFE, 0xFF, 0x00, 0xFF};
    const Case cases[] = {
        {"wheel", Bytes{0x01} + wheel, FitnessDecode::Ok, true, false, 0xFFFFFFFF, 1024, 0, 0},
        {"crank", Bytes{0x02} + crank, FitnessDecode::Ok, false, true, 0, 0, 0xFFFE, 0xFF00},
        {"both", Bytes{0x03} + wheel + crank, FitnessDecode::Ok, true, true, 0xFFFFFFFF, 1024, 0xFFFE,
         0xFF00},
        {"both, crank cut", Bytes{0x03} + wheel + Bytes{0xFE, 0xFF, 0x00}, FitnessDecode::Truncated, true,
         false, 0xFFFFFFFF, 1024, 0, 0},
        {"wheel cut", Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, FitnessDecode::Truncated, false, false, 0, 0,
         0, 0},
        {"flags only", {0x00}, FitnessDecode::Ok, false, false, 0, 0, 0, 0},
        {"nothing", {}, FitnessDecode::Truncated, false, false, 0, 0, 0, 0},
        {"crank and a spare byte", Bytes{0x02} + crank + Bytes{0}, FitnessDecode::ExtraBytes, false, true, 0,
         0, 0xFFFE, 0xFF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpeedCadenceMeasurement m = decoded(decodeSpeedCadence, c.bytes, c.status);
        EXPECT_EQ(m.wheel.present, c.wheel);
        EXPECT_EQ(m.crank.present, c.crank);
        EXPECT_EQ(m.wheel.revolutions, c.wheelRevolutions);
        EXPECT_EQ(m.wheel.eventTime, c.wheelTime);
        EXPECT_EQ(m.crank.revolutions, c.crankRevolutions);
        EXPECT_EQ(m.crank.eventTime, c.crankTime);
    }
}

TEST(HeartRateMeasurement, RateWidthsEnergyAndRrIntervals) {
    struct Case {
        const char* name;
        Bytes bytes;
        FitnessDecode status;
        std::uint16_t bpm;
        int energy;  // -1: absent
        std::vector<std::uint16_t> rr;
    };
    const Case cases[] = {
        {"u8 with one RR interval", {0x10, 0x3E, 0xB1, 0x03}, FitnessDecode::Ok, 62, -1, {945}},
        {"u8 alone, contact detected", {0x06, 0x48}, FitnessDecode::Ok, 72, -1, {}},
        {"u16 above 255", {0x01, 0x2C, 0x01}, FitnessDecode::Ok, 300, -1, {}},
        {"u16 with three RR intervals",
         {0x11, 0x96, 0x00, 0x90, 0x01, 0x99, 0x01, 0x88, 0x01},
         FitnessDecode::Ok,
         150,
         -1,
         {400, 409, 392}},
        {"energy before the intervals",
         {0x18, 0x50, 0x34, 0x12, 0x00, 0x03},
         FitnessDecode::Ok,
         80,
         0x1234,
         {768}},
        {"RR flag, no interval", {0x10, 0x50}, FitnessDecode::Ok, 80, -1, {}},
        {"odd byte after an interval",
         {0x10, 0x50, 0x00, 0x03, 0x07},
         FitnessDecode::ExtraBytes,
         80,
         -1,
         {768}},
        {"u16 rate cut", {0x01, 0x50}, FitnessDecode::Truncated, 0, -1, {}},
        {"energy cut", {0x08, 0x50, 0x34}, FitnessDecode::Truncated, 80, -1, {}},
        {"no rate", {0x00}, FitnessDecode::Truncated, 0, -1, {}},
        {"nothing", {}, FitnessDecode::Truncated, 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeartRateMeasurement m = decoded(decodeHeartRate, c.bytes, c.status);
        EXPECT_EQ(m.heartRate, c.bpm);
        EXPECT_EQ(m.hasEnergyExpended, c.energy >= 0);
        if (c.energy >= 0) {
            EXPECT_EQ(m.energyExpended, c.energy);
        }
        EXPECT_EQ(std::vector<std::uint16_t>(m.rrIntervals, m.rrIntervals + m.rrCount), c.rr);
    }
    EXPECT_TRUE(decoded(decodeHeartRate, {0x06, 0x48}).contactDetected);
    EXPECT_FALSE(decoded(decodeHeartRate, {0x02, 0x48}).contactDetected);  // not even supported
}

TEST(HeartRateMeasurement, IntervalsBeyondTheRoomAreCountedOut) {
    Bytes bytes = {0x10, 0x50};
    for (std::uint16_t i = 0; i < kMaxRrIntervals + 3; ++i)
        bytes = bytes + u16(static_cast<std::uint16_t>(100 + i));
    const HeartRateMeasurement m = decoded(decodeHeartRate, bytes);
    ASSERT_EQ(m.rrCount, kMaxRrIntervals);
    EXPECT_EQ(m.rrIntervals[0], 100);
    EXPECT_EQ(m.rrIntervals[kMaxRrIntervals - 1], 100 + kMaxRrIntervals - 1);
}

}  // namespace
