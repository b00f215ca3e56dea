// Revolutions per minute and the crank count from wrapping event counters,
// the crank count integrated from a cadence, and the speed from a cadence.
#include "protocols/fitness_cadence.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace kx;

namespace {

struct Sample {
    std::uint32_t revolutions;
    std::uint16_t eventTime;
    float hostTime;
    float rpm;            // expected right after the sample
    std::uint32_t total;  // expected revolutions counted so far
};

struct Sequence {
    const char* name;
    RevolutionClock clock;
    std::vector<Sample> samples;
};

TEST(RevolutionCounter, CountsAcrossWrapAround) {
    const Sequence sequences[] = {
        {"steady 60 rpm",
         kCrankClock,
         {{10, 1024, 0.0f, 0, 0},
          {11, 2048, 1.0f, 60, 1},
          {12, 3072, 2.0f, 60, 2},
          {14, 4096, 3.0f, 120, 4}}},
        {"event time wraps: FF00 to 0200 is 0.75 s",
         kCrankClock,
         {{100, 0xFF00, 0.0f, 0, 0}, {101, 0x0200, 0.75f, 80, 1}}},
        {"both counters start near wrap-around",
         kCrankClock,
         {{0xFFFE, 0xFE00, 5.0f, 0, 0},
          {0x0000, 0x0200, 6.0f, 120, 2},
          {0x0001, 0x0600, 7.0f, 60, 3},
          {0x0003, 0x0A00, 8.0f, 120, 5}}},
        {"the counters wrap at different times",
         kCrankClock,
         {{0xFFFF, 0x7000, 0.0f, 0, 0}, {0x0001, 0x7200, 0.5f, 240, 2}, {0x0002, 0x7400, 1.0f, 120, 3}}},
        {"a repeated event keeps the rate and counts nothing",
         kCrankClock,
         {{5, 1000, 0.0f, 0, 0},
          {6, 1768, 0.75f, 80, 1},
          {6, 1768, 1.0f, 80, 1},
          {6, 1768, 1.5f, 80, 1},
          {7, 2536, 1.75f, 80, 2}}},
        {"a device starting over is a new base, the rate kept",
         kCrankClock,
         {{500, 4096, 0.0f, 0, 0}, {501, 5120, 1.0f, 60, 1}, {0, 100, 1.5f, 60, 1}, {1, 1124, 2.5f, 60, 2}}},
        {"beyond one wrap of the event time: a new base at rate 0",
         kCrankClock,
         {{1, 1024, 0.0f, 0, 0}, {2, 2048, 1.0f, 60, 1}, {3, 3072, 70.0f, 0, 1}, {4, 4096, 71.0f, 60, 2}}},
        {"power meter wheel at 1/2048 s, a 32-bit counter wrapping",
         kPowerWheelClock,
         {{0xFFFFFFFE, 0xF800, 0.0f, 0, 0}, {0x00000002, 0x0000, 1.0f, 240, 4}}},
        {"CSC wheel at 1/1024 s", kCscWheelClock, {{1000, 0, 0.0f, 0, 0}, {1004, 512, 0.5f, 480, 4}}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        RevolutionCounter counter;
        counter.clock = s.clock;
        for (std::size_t i = 0; i < s.samples.size(); ++i) {
            SCOPED_TRACE(i);
            const Sample& sample = s.samples[i];
            countRevolutions(counter, RevolutionData{true, sample.revolutions, sample.eventTime},
                             sample.hostTime);
            EXPECT_FLOAT_EQ(revolutionsPerMinute(counter, sample.hostTime), sample.rpm);
            EXPECT_EQ(counter.totalRevolutions, sample.total);
            EXPECT_EQ(crankEighths(counter), static_cast<std::int32_t>(8 * sample.total));
        }
    }
}

TEST(RevolutionCounter, NoNewEventForTwoSecondsIsZero) {
    RevolutionCounter counter;
    countRevolutions(counter, {true, 1, 0}, 10.0f);
    countRevolutions(counter, {true, 2, 1024}, 11.0f);
    EXPECT_FLOAT_EQ(revolutionsPerMinute(counter, 12.9f), 60.0f);
    // Notifications go on repeating the last event: the rate still falls to 0.
    countRevolutions(counter, {true, 2, 1024}, 12.5f);
    EXPECT_FLOAT_EQ(revolutionsPerMinute(counter, 13.0f), 0.0f);
    // The next crank turn after 3 s is one revolution over those 3 s.
    countRevolutions(counter, {true, 3, 4096}, 14.0f);
    EXPECT_FLOAT_EQ(revolutionsPerMinute(counter, 14.0f), 20.0f);
    EXPECT_EQ(crankEighths(counter), 16);
    // Nothing before the first sample, and an absent field changes nothing.
    RevolutionCounter fresh;
    countRevolutions(fresh, {false, 9, 9}, 1.0f);
    EXPECT_FALSE(fresh.started);
    EXPECT_FLOAT_EQ(revolutionsPerMinute(fresh, 1.0f), 0.0f);
}

TEST(RevolutionCounter, TheCrankCountWrapsAsAnInt32) {
    RevolutionCounter counter;
    counter.totalRevolutions = 0x1FFFFFFF;
    EXPECT_EQ(crankEighths(counter), static_cast<std::int32_t>(0xFFFFFFF8u));
    counter.totalRevolutions = 0x20000001;
    EXPECT_EQ(crankEighths(counter), 8);
}

TEST(CadenceIntegrator, EighthsFromTheCadenceAlone) {
    struct Step {
        float rpm, hostTime;
        std::int32_t eighths;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // 60 rpm is 8 eighths a second; each report carries the previous cadence forward.
        {"steady 60 rpm", {{60, 0.0f, 0}, {60, 0.25f, 2}, {60, 0.5f, 4}, {60, 1.5f, 12}}},
        {"fractions add up", {{45, 0.0f, 0}, {45, 0.1f, 0}, {45, 0.2f, 1}, {45, 0.3f, 1}, {45, 0.4f, 2}}},
        {"the old cadence covers the gap", {{120, 0.0f, 0}, {0, 0.5f, 8}, {0, 1.5f, 8}, {90, 2.0f, 8}}},
        {"at most 2 s of one report", {{60, 0.0f, 0}, {60, 10.0f, 16}}},
        {"negative and NaN cadences count as 0",
         {{-60, 0.0f, 0}, {nan, 1.0f, 0}, {60, 2.0f, 0}, {60, 3.0f, 8}}},
        {"no faster than the counters' limit", {{1e9f, 0.0f, 0}, {0, 1.0f, 33}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CadenceIntegrator integrator;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.hostTime);
            integrateCadence(integrator, step.rpm, step.hostTime);
            EXPECT_EQ(crankEighths(integrator), step.eighths);
        }
    }
}

TEST(SpeedFromCadence, UnitsPerSecondNeverNegative) {
    EXPECT_FLOAT_EQ(speedFromCadence(60.0f), 6.462f);
    EXPECT_FLOAT_EQ(speedFromCadence(90.0f), 9.693f);
    EXPECT_FLOAT_EQ(speedFromCadence(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(speedFromCadence(-30.0f), 0.0f);
    EXPECT_FLOAT_EQ(speedFromCadence(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

}  // namespace
