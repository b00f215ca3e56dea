// Decoding of the 8-byte sensor record and the 3-byte gyro record.
#include "ride/sensor_decoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/connected_bike.h"
#include "ride/ride_state.h"

using namespace kx;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record with no button pressed and no beat under either map (all button
// bits set, both beat bits clear), counter 0, no analog, no voltage.
const Bytes kIdle = {0x00, 0xED, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};

class SensorDecodingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&s, 0, sizeof s);
        s.voltage = -1.0f;
        s.analogInput = -1;
        s.hardwareType = 1;
    }

    void load(const Bytes& bytes) { std::memcpy(record_, bytes.data(), bytes.size()); }
    void decode(float t) { decodeSensorRecord(ride, bike, s, t, record_); }
    void decodeGyro(float t) { decodeGyroRecord(ride, s, t, record_); }

    // Decodes kIdle with byte `index` replaced.
    void decodeWith(int index, std::uint8_t value, float t = 1.0f) {
        Bytes r = kIdle;
        r[index] = value;
        load(r);
        decode(t);
    }

    std::vector<int> buttons() const {
        return {s.button0, s.button1, s.button2, s.button3, s.button4,
                s.button5, s.button6, s.button7, s.button8, s.button9};
    }

    RideState ride;
    ConnectedBike bike;
    BikeState s{};

private:
    std::uint8_t record_[22] = {};
};

// ---- buttons ----

struct ButtonCase {
    std::string name;
    std::int32_t hardwareType;
    int button;
    int byte;
    int bit;
};

class ButtonMaps : public SensorDecodingTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonMaps, EachButtonIsItsOwnActiveLowBit) {
    const ButtonCase& c = GetParam();
    s.hardwareType = c.hardwareType;
    Bytes r = {0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    r[c.byte] = static_cast<std::uint8_t>(~(1u << c.bit));
    load(r);
    decode(1.0f);
    std::vector<int> expected(10, 0);
    expected[c.button] = 1;
    EXPECT_EQ(buttons(), expected);
}

INSTANTIATE_TEST_SUITE_P(Maps, ButtonMaps,
                         ::testing::Values(ButtonCase{"A0", 0, 0, 1, 3}, ButtonCase{"A1", 0, 1, 1, 7},
                                           ButtonCase{"A2", 0, 2, 2, 1}, ButtonCase{"A3", 0, 3, 2, 2},
                                           ButtonCase{"A4", 0, 4, 2, 0}, ButtonCase{"A5", 0, 5, 1, 5},
                                           ButtonCase{"A6", 0, 6, 2, 3}, ButtonCase{"A7", 0, 7, 2, 5},
                                           ButtonCase{"A8", 0, 8, 2, 6}, ButtonCase{"A9", 0, 9, 2, 4},
                                           ButtonCase{"AUnknownType", -1, 0, 1, 3},
                                           ButtonCase{"B0", 1, 0, 1, 6}, ButtonCase{"B1", 1, 1, 2, 4},
                                           ButtonCase{"B2", 1, 2, 2, 6}, ButtonCase{"B3", 1, 3, 2, 3},
                                           ButtonCase{"B4", 1, 4, 2, 5}, ButtonCase{"B5", 1, 5, 1, 5},
                                           ButtonCase{"B6", 1, 6, 1, 2}, ButtonCase{"B7", 1, 7, 2, 2},
                                           ButtonCase{"B8", 1, 8, 1, 7}, ButtonCase{"B9", 1, 9, 1, 3},
                                           ButtonCase{"BTypeTwo", 2, 9, 1, 3}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SensorDecodingTest, BitsNoButtonNamesAreNotRead) {
    // Map A leaves 1.0, 1.2, 1.4, 1.6 and 2.7 unread; map B 1.0, 1.1, 2.0, 2.1 and 2.7.
    // Those bits clear, every button bit set: nothing is pressed.
    s.hardwareType = 0;
    load({0x00, 0xAA, 0x7F, 0, 0, 0, 0, 0});
    decode(1.0f);
    EXPECT_EQ(buttons(), std::vector<int>(10, 0));
    s.hardwareType = 1;
    load({0x00, 0xFC, 0x7C, 0, 0, 0, 0, 0});
    decode(1.0f);
    EXPECT_EQ(buttons(), std::vector<int>(10, 0));
}

TEST_F(SensorDecodingTest, MapAOnlyBit3ClearPressesButton0AndCountsABeat) {
    s.hardwareType = -1;
    load({0x00, 0xF7, 0xFF, 0, 0, 0, 0, 0});
    decode(1.0f);
    EXPECT_EQ(buttons(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(s.pulseTime, 1.0f);  // bit 1.1 is set: a beat
}

TEST_F(SensorDecodingTest, TypeThreeBikeDecodesOnlyButtons0And5) {
    bike.typeThreeBike.store(1);
    s.hardwareType = 3;
    s.button1 = 1;  // earlier values of the other buttons stay
    s.button9 = 1;
    load({0x00, 0x00, 0x00, 0, 0, 0, 0, 0});
    decode(1.0f);
    EXPECT_EQ(buttons(), (std::vector<int>{1, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    load({0x00, 0xBF, 0xFF, 0, 0, 0, 0, 0});  // only 1.6 clear
    decode(1.0f);
    EXPECT_EQ(buttons(), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
}

// ---- counter, analog input, voltage, cadence ----

struct FieldCase {
    std::string name;
    std::int32_t hardwareType;
    Bytes record;
    std::int32_t crankCount;
    std::int32_t analogInput;
    float voltage;
};

class RecordFields : public SensorDecodingTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(RecordFields, CounterAnalogInputAndCalibratedVoltage) {
    const FieldCase& c = GetParam();
    s.hardwareType = c.hardwareType;
    load(c.record);
    decode(3.5f);
    EXPECT_EQ(s.crankCount, c.crankCount);
    EXPECT_EQ(s.analogInput, c.analogInput);
    EXPECT_NEAR(s.voltage, c.voltage, 1e-4f);
    EXPECT_FLOAT_EQ(s.recordTime, 3.5f);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordFields,
    ::testing::Values(
        FieldCase{"UnknownTypeCountsDown", -1, {0, 0xED, 0xFF, 0x00, 0, 0, 0, 0}, 255, 0, 0.025784f},
        FieldCase{"TypeZeroCountsDown", 0, {0, 0xED, 0xFF, 200, 0, 0, 0, 0}, 55, 0, 0.025784f},
        FieldCase{"TypeOneCountsUp", 1, {0, 0xED, 0xFF, 0x00, 0, 0, 0, 0}, 0, 0, 0.025784f},
        FieldCase{"TypeThreeCountsUp", 3, {0, 0xED, 0xFF, 200, 0, 0, 0, 0}, 200, 0, 0.025784f},
        FieldCase{"AnalogTwelveBits", 1, {0, 0xED, 0xFF, 0, 0x34, 0xF2, 0, 0}, 0, 564, 0.025784f},
        FieldCase{"AnalogMaximum", 1, {0, 0xED, 0xFF, 0, 0xFF, 0xFF, 0, 0}, 0, 4095, 0.025784f},
        FieldCase{"VoltageMaximum", 1, {0, 0xED, 0xFF, 0, 0, 0, 0xFF, 0x0F}, 0, 0, 7.1355f},
        FieldCase{"VoltageHighNibbleNotRead", 1, {0, 0xED, 0xFF, 0, 0, 0, 0xFF, 0xFF}, 0, 0, 7.1355f}),
    [](const auto& info) { return info.param.name; });

TEST_F(SensorDecodingTest, CadenceByteGivesTheSpeedOnlyWithAnLfid) {
    s.speed = 2.5f;
    decodeWith(0, 60);
    EXPECT_FLOAT_EQ(s.speed, 2.5f);  // no LFID: the counter is for KXUpdateBike

    bike.lfid.set(0, 1);
    decodeWith(0, 60);
    EXPECT_FLOAT_EQ(s.speed, 6.462f);  // one revolution per second
    decodeWith(0, 0);
    EXPECT_FLOAT_EQ(s.speed, 0.0f);
    decodeWith(0, 255);
    EXPECT_FLOAT_EQ(s.speed, 255 * 6.462f / 60.0f);
}

// ---- heart beat ----

class HeartBeat : public SensorDecodingTest {
protected:
    // Map B, so the beat bit is 1.4.
    void record(bool beat, float t) { decodeWith(1, beat ? 0xFD : 0xED, t); }
};

TEST_F(HeartBeat, SteadyPulseRisesTowardItsRateOverTensOfBeats) {
    const std::vector<std::pair<int, float>> after = {{1, 0.768f}, {5, 18.40f}, {10, 39.29f}, {30, 59.23f}};
    std::size_t next = 0;
    for (int beat = 1; beat <= 30; ++beat) {
        record(true, static_cast<float>(beat));
        record(false, beat + 0.5f);  // the bit drops between beats
        if (next < after.size() && after[next].first == beat) {
            EXPECT_NEAR(s.heartRate, after[next].second, 0.01f) << "after beat " << beat;
            ++next;
        }
        EXPECT_FLOAT_EQ(s.pulseTime, static_cast<float>(beat));
    }
}

TEST_F(HeartBeat, BitHeldOverSeveralRecordsIsOneBeat) {
    record(true, 1.0f);
    const float rate = s.heartRate;
    record(true, 1.1f);
    record(true, 1.15f);
    EXPECT_FLOAT_EQ(s.pulseTime, 1.0f);
    EXPECT_FLOAT_EQ(s.heartRate, rate);
    record(true, 1.25f);  // more than 0.2 s after the counted beat
    EXPECT_FLOAT_EQ(s.pulseTime, 1.25f);
    EXPECT_NE(s.heartRate, rate);
}

TEST_F(HeartBeat, SilenceOverTwoSecondsZeroesTheRateButNotTheFollower) {
    for (int beat = 1; beat <= 5; ++beat) record(true, static_cast<float>(beat));
    const SpringFollower before = ride.heartRateFollower;

    record(false, 6.9f);  // 1.9 s: still showing the rate
    EXPECT_FLOAT_EQ(s.heartRate, before.position);
    record(false, 7.1f);  // 2.1 s
    EXPECT_EQ(s.heartRate, 0.0f);

    // The next beat, 10 s after the last, continues the follower toward 6 bpm.
    SpringFollower expected = before;
    expected.step(6.0f, 0.016f, 0.0f);
    record(true, 15.0f);
    EXPECT_FLOAT_EQ(s.heartRate, expected.position);
    EXPECT_FLOAT_EQ(ride.heartRateFollower.velocity, expected.velocity);
}

// ---- gyro record ----

struct GyroCase {
    std::string name;
    std::int32_t directionBefore;
    std::uint8_t high;
    std::uint8_t low;
    std::int32_t directionAfter;
    float speed;
};

class GyroRecords : public SensorDecodingTest, public ::testing::WithParamInterface<GyroCase> {};

TEST_P(GyroRecords, TurningRateGivesSignedSpeedOnceADirectionIsDecided) {
    const GyroCase& c = GetParam();
    ride.gyroDirection = c.directionBefore;
    load({c.high, c.low, 0x00});
    decodeGyro(2.0f);
    EXPECT_EQ(ride.gyroDirection, c.directionAfter);
    EXPECT_NEAR(s.speed, c.speed, 1e-4f);
    EXPECT_FLOAT_EQ(s.recordTime, 2.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, GyroRecords,
    ::testing::Values(GyroCase{"FirstForwardTurnDecides", -1, 0x01, 0x90, 1, 0.43798f},   // +400
                      GyroCase{"FirstBackwardTurnDecides", -1, 0xFE, 0x0C, 0, 0.54747f},  // -500
                      GyroCase{"ReversedSensorForward", 0, 0xFE, 0x0C, 0, 0.54747f},
                      GyroCase{"ReversedSensorBackward", 0, 0x01, 0xF4, 0, -0.54747f},  // +500
                      GyroCase{"UprightSensorBackward", 1, 0xFE, 0x0C, 1, -0.54747f},
                      GyroCase{"SlowTurnUndecided", -1, 0x01, 0x47, -1, 0.0f},      // +327: 19.9 deg/s
                      GyroCase{"SlowBackTurnUndecided", -1, 0xFE, 0xB9, -1, 0.0f},  // -327
                      GyroCase{"SlowTurnOnceDecided", 1, 0x01, 0x47, 1, 0.35805f},
                      GyroCase{"MostNegativeRate", 0, 0x80, 0x00, 0, 35.8793f}),
    [](const auto& info) { return info.param.name; });

TEST_F(SensorDecodingTest, GyroRecordWritesOnlyTimeVoltageAndSpeed) {
    std::memset(&s, 0x5A, sizeof s);
    BikeState expected;
    std::memcpy(&expected, &s, sizeof s);
    ride.gyroDirection = 1;
    load({0x01, 0x90, 0xFF});
    decodeGyro(4.0f);
    EXPECT_NEAR(s.voltage, 7.4109f, 1e-4f);
    expected.voltage = s.voltage;
    expected.speed = s.speed;
    expected.recordTime = 4.0f;
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);

    load({0x01, 0x90, 0x00});
    decodeGyro(4.0f);
    EXPECT_EQ(s.voltage, 0.0f);
}

}  // namespace
