// A standard device's readings into the host's records: the bike's speed and
// counters, the strap's pulse, and the public FitnessData.
#include "ride/fitness_ride.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kx;

namespace {

struct Reading {
    float cadence = -1.0f;
    float lastCadenceTime = 0.0f;
    float deviceSpeed = -1.0f;
    float recordTime = 0.0f;
    float heartRate = -1.0f;
    std::uint16_t rr = 0;
};

void set(FitnessReadings& r, const Reading& v) {
    r.cadence.store(v.cadence);
    r.lastCadenceTime.store(v.lastCadenceTime);
    r.deviceSpeed.store(v.deviceSpeed);
    r.recordTime.store(v.recordTime);
    r.heartRate.store(v.heartRate);
    r.lastRrInterval.store(v.rr);
    r.notifications.store(r.notifications.load() + 1, std::memory_order_release);
}

TEST(FitnessRide, SpeedFollowsTheCadenceUntilStaleElseTheDeviceSpeedNeverNegative) {
    const struct {
        const char* name;
        Reading reading;
        float now;
        float speed;
    } cases[] = {
        {"cadence",
         {.cadence = 60.0f, .lastCadenceTime = 10.0f, .deviceSpeed = 50.0f, .recordTime = 10.0f},
         11.9f,
         kUnitsPerRevolution},
        {"cadence 2 s old",
         {.cadence = 60.0f, .lastCadenceTime = 10.0f, .deviceSpeed = 50.0f, .recordTime = 11.9f},
         12.0f,
         0.0f},
        {"cadence 0 beats a speed",
         {.cadence = 0.0f, .lastCadenceTime = 10.0f, .deviceSpeed = 30.0f},
         10.5f,
         0.0f},
        {"speed only",
         {.deviceSpeed = 30.0f, .recordTime = 10.0f},
         10.5f,
         80.0f / 60.0f * kUnitsPerRevolution},
        {"speed only, 2 s old", {.deviceSpeed = 30.0f, .recordTime = 10.0f}, 12.0f, 0.0f},
        {"nothing reported", {}, 10.0f, 0.0f},
        {"a negative cadence counts as none",
         {.cadence = -30.0f, .lastCadenceTime = 10.0f, .deviceSpeed = 10.0f},
         10.5f,
         0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FitnessReadings readings;
        set(readings, c.reading);
        FitnessRideMemory memory;
        BikeState s{};
        s.speed = -5.0f;
        fillFromFitnessDevice(memory, readings, s, c.now);
        EXPECT_NEAR(s.speed, c.speed, 1e-4f);
        EXPECT_GE(s.speed, 0.0f);
    }
    EXPECT_NEAR(kSpeedUnitsPerKmh * 30.0f, 80.0f / 60.0f * 6.462f, 1e-5f) << "80 rpm rides as 30 km/h";
}

TEST(FitnessRide, TheBikeDeviceFillsItsRecordAsAWirelessBikeWithoutSensorsWould) {
    FitnessReadings readings;
    readings.crankEighths.store(-8);  // wrapped
    set(readings, {.cadence = 90.0f, .lastCadenceTime = 3.0f, .recordTime = 3.0f, .heartRate = 101.0f});
    FitnessRideMemory memory;
    BikeState s{};
    s.voltage = 3.3f;
    s.analogInput = 400;
    s.firmwareVersion = 7;
    s.button3 = s.button9 = 1;
    s.heartRate = 60.0f;
    EXPECT_TRUE(fillFromFitnessDevice(memory, readings, s, 3.1f));
    EXPECT_EQ(s.crankCount, -8);
    EXPECT_FLOAT_EQ(s.recordTime, 3.0f);
    EXPECT_FLOAT_EQ(s.heartRate, 101.0f) << "the machine's own heart rate";
    EXPECT_FLOAT_EQ(s.voltage, -1.0f);
    EXPECT_EQ(s.analogInput, -1);
    EXPECT_EQ(s.firmwareVersion, -1);
    for (std::uint8_t button : {s.button0, s.button1, s.button2, s.button3, s.button4, s.button5, s.button6,
                                s.button7, s.button8, s.button9})
        EXPECT_EQ(button, 0);
    EXPECT_FALSE(fillFromFitnessDevice(memory, readings, s, 3.2f)) << "nothing new";

    readings.heartRate.store(-1.0f);  // a machine without a pulse
    readings.notifications.store(readings.notifications.load() + 1, std::memory_order_release);
    s.heartRate = 72.0f;
    EXPECT_TRUE(fillFromFitnessDevice(memory, readings, s, 3.3f));
    EXPECT_FLOAT_EQ(s.heartRate, 72.0f) << "left to the bike's own";
}

// The pulse times a strap gives at frames of `frame` s from 10 s on for `seconds`.
std::vector<float> pulses(const Reading& reading, float frame, float seconds) {
    FitnessReadings strap;
    set(strap, reading);
    FitnessRideMemory memory;
    BikeState s{};
    std::vector<float> times;
    for (float now = 10.0f; now < 10.0f + seconds; now += frame) {
        fillFromStrap(memory, strap, s, now);
        EXPECT_FLOAT_EQ(s.heartRate, reading.heartRate);
        if (times.empty() || s.pulseTime != times.back()) times.push_back(s.pulseTime);
    }
    return times;
}

TEST(FitnessRide, TheStrapsPulseStepsOncePerBeatByItsRrIntervalElseItsRate) {
    const struct {
        const char* name;
        Reading reading;
        float frame;
        std::size_t beats;  // pulse times in 3 s, the first at once
        float spacing;      // between them, within one frame
    } cases[] = {
        {"RR 0.5 s beats the rate", {.heartRate = 60.0f, .rr = 512}, 0.016f, 6, 0.5f},
        {"120 bpm, no RR", {.heartRate = 120.0f}, 0.016f, 6, 0.5f},
        {"75 bpm at 30 frames a second", {.heartRate = 75.0f}, 1.0f / 30.0f, 4, 0.8f},
        {"an RR too short to be a beat", {.heartRate = 100.0f, .rr = 20}, 0.01f, 5, 0.6f},
        {"a rate above 250 steps at most at 250", {.heartRate = 400.0f}, 0.01f, 13, 0.24f},
        {"0 bpm: no pulse", {.heartRate = 0.0f}, 0.016f, 1, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> times = pulses(c.reading, c.frame, 3.0f);
        EXPECT_EQ(times.size(), c.beats);
        if (c.spacing == 0.0f) {
            EXPECT_EQ(times.front(), 0.0f) << "never moved";
            continue;
        }
        EXPECT_NEAR(times.front(), 10.0f, 1e-4f);
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_NEAR(times[i] - times[i - 1], c.spacing, c.frame + 1e-4f);
    }
}

TEST(FitnessRide, AStrapWithNothingMeasuredLeavesTheRecordAlone) {
    FitnessReadings strap;
    FitnessRideMemory memory;
    BikeState s{};
    s.heartRate = 64.0f;
    s.pulseTime = 5.0f;
    EXPECT_FALSE(fillFromStrap(memory, strap, s, 6.0f));
    EXPECT_FLOAT_EQ(s.heartRate, 64.0f);
    EXPECT_FLOAT_EQ(s.pulseTime, 5.0f);
    set(strap, {.heartRate = 64.0f});
    EXPECT_TRUE(fillFromStrap(memory, strap, s, 6.1f));
    EXPECT_FLOAT_EQ(s.pulseTime, 6.1f);
    EXPECT_FALSE(fillFromStrap(memory, strap, s, 6.2f));
}

TEST(FitnessRide, FitnessDataTakesTheStrapsHeartRateAndAStaleCadenceAsZero) {
    FitnessReadings bike, strap;
    set(bike, {.cadence = 85.0f, .lastCadenceTime = 1.0f, .deviceSpeed = 25.0f, .heartRate = 90.0f});
    bike.power.store(180.0f);
    bike.distance.store(1200.0f);
    bike.resistanceLevel.store(8.0f);
    set(strap, {.heartRate = 130.0f});
    const struct {
        const char* name;
        const FitnessReadings* bike;
        const FitnessReadings* strap;
        float now;
        float power, cadence, heartRate;
    } cases[] = {
        {"bike and strap", &bike, &strap, 2.0f, 180.0f, 85.0f, 130.0f},
        {"bike alone, cadence stale", &bike, nullptr, 3.0f, 180.0f, 0.0f, 90.0f},
        {"strap beside a wireless bike", nullptr, &strap, 2.0f, -1.0f, -1.0f, 130.0f},
        {"neither", nullptr, nullptr, 2.0f, -1.0f, -1.0f, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FitnessData data{};
        data.profiles = 5;
        data.controllable = 1;
        fillFitnessMeasurements(c.bike, c.strap, c.now, data);
        EXPECT_FLOAT_EQ(data.power, c.power);
        EXPECT_FLOAT_EQ(data.cadence, c.cadence);
        EXPECT_FLOAT_EQ(data.heartRate, c.heartRate);
        EXPECT_FLOAT_EQ(data.deviceSpeed, c.bike ? 25.0f : -1.0f);
        EXPECT_FLOAT_EQ(data.distance, c.bike ? 1200.0f : -1.0f);
        EXPECT_FLOAT_EQ(data.resistanceLevel, c.bike ? 8.0f : -1.0f);
        EXPECT_EQ(data.profiles, 5u) << "the caller's";
        EXPECT_EQ(data.controllable, 1);
    }
}

}  // namespace
