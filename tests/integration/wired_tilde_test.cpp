// The tilde bike end to end: kxsim streams 22-byte frames on a pty, the
// library finds it as "USB Serial Port", reads it through the posix serial
// layer and delivers ride data through KXUpdateBike.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "KXPlugin.h"
#include "tests/integration/support/ride_fixture.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;

// Steps of the 7-bit counter between consecutive delivered records.
std::vector<int> counterSteps(const std::vector<DeliveredRecord>& records) {
    std::vector<int> steps;
    for (std::size_t i = 1; i < records.size(); ++i)
        steps.push_back((records[i].state.crankCount - records[i - 1].state.crankCount + 128) % 128);
    return steps;
}

float medianSpeed(std::vector<DeliveredRecord> records) {
    std::vector<float> speeds;
    for (const DeliveredRecord& r : records) speeds.push_back(r.state.speed);
    std::nth_element(speeds.begin(), speeds.begin() + static_cast<std::ptrdiff_t>(speeds.size() / 2),
                     speeds.end());
    return speeds[speeds.size() / 2];
}

std::vector<DeliveredRecord> operator+(std::vector<DeliveredRecord> a,
                                       const std::vector<DeliveredRecord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using TildeRide = RideTest;

TEST_F(TildeRide, SpeedFollowsTheCadenceAndDecaysWhenThePedalsStop) {
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde", "--cadence", "60"}, TildeSerial));
    EXPECT_EQ(state.connected, 1);
    EXPECT_EQ(state.hardwareType, -1);

    for (const float cadence : {60.0f, 120.0f}) {
        SCOPED_TRACE(cadence);
        ASSERT_TRUE(sim->runCommand("cadence " + std::to_string(static_cast<int>(cadence))));
        collectRecords(state, clock, 25, 10s);  // the speed settles to the new cadence
        // 50 frames a second: the counter moves by 0.2 or 0.4 eighths per
        // frame, so every speed is one step over four to five frame times.
        const auto records = collectRecords(state, clock, 100, 20s);
        ASSERT_EQ(records.size(), 100u);
        EXPECT_NEAR(medianSpeed(records), speedAtCadence(cadence), 0.2f * speedAtCadence(cadence));
        for (const int step : counterSteps(records)) EXPECT_LE(step, 1);
    }
    // This bike carries no voltage, analog input or heart rate.
    EXPECT_EQ(state.voltage, -1.0f);
    EXPECT_EQ(state.analogInput, -1);
    EXPECT_EQ(state.heartRate, 0.0f);

    ASSERT_TRUE(sim->runCommand("cadence 0"));
    EXPECT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.speed < 1.0f; }, 20s))
        << state.speed;
    EXPECT_GT(state.speed, 0.0f);
}

TEST_F(TildeRide, ButtonsZeroAndFiveFollowTheBike) {
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde"}, TildeSerial));
    struct Case {
        const char* command;
        uint8_t button0, button5;
    };
    for (const Case& c : {Case{"buttons 0", 1, 0}, Case{"buttons 0,5", 1, 1}, Case{"buttons 5", 0, 1},
                          Case{"buttons", 0, 0}}) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(sim->runCommand(c.command));
        EXPECT_TRUE(rideUntil(
            state, clock,
            [&](const BikeState& s) { return s.button0 == c.button0 && s.button5 == c.button5; }, 10s));
    }
}

TEST_F(TildeRide, AfterTheHostLagsTheNextCallShowsTheNewestFrameWithEveryCount) {
    // 75 rpm at 10 frames a second: exactly one eighth of a revolution per frame.
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde", "--rate", "10", "--cadence", "75"}, TildeSerial));
    const auto before = collectRecords(state, clock, 3, 10s);
    ASSERT_EQ(before.size(), 3u);
    // The host stops calling while frames keep coming; its next call takes
    // them all: the newest counter, and a speed made of every count.
    std::this_thread::sleep_for(1500ms);
    const auto after = collectRecords(state, clock, 1, 10s);
    ASSERT_EQ(after.size(), 1u);
    const int step = (after[0].state.crankCount - before.back().state.crankCount + 128) % 128;
    const float framesMeanwhile = (after[0].time - before.back().time) * 10.0f;
    EXPECT_NEAR(static_cast<float>(step), framesMeanwhile, 2.5f);
    EXPECT_NEAR(after[0].state.speed, speedAtCadence(75), 0.2f * speedAtCadence(75));
    // And on from there one frame at a time, none left behind.
    const auto next = collectRecords(state, clock, 10, 10s);
    ASSERT_EQ(next.size(), 10u);
    const std::vector<int> steps = counterSteps(after + next);
    EXPECT_TRUE(std::all_of(steps.begin(), steps.end(), [](int s) { return s == 1; }))
        << testing::PrintToString(steps);
}

TEST_F(TildeRide, CorruptFramesAndStrayBytesAreSkipped) {
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde", "--rate", "10", "--cadence", "75"}, TildeSerial));
    auto records = collectRecords(state, clock, 3, 10s);
    // Bytes that start no frame are dropped while hunting: no frame is lost.
    ASSERT_TRUE(sim->runCommand("bytes 00 ff 55 aa 13 a0 86 2a"));
    records = records + collectRecords(state, clock, 3, 10s);
    // A false start whose last byte fails the checksum; that byte is 0x7E and
    // must not open a frame, or the real frame after it would be lost too.
    std::string falseStart = "bytes 7e";
    for (int i = 0; i < 20; ++i) falseStart += " 00";
    ASSERT_TRUE(sim->runCommand(falseStart + " 7e"));
    records = records + collectRecords(state, clock, 3, 10s);
    // A real frame with a wrong checksum (0x7E again): that frame alone is lost.
    ASSERT_TRUE(sim->runCommand("badchecksum 7e"));
    ASSERT_TRUE(sim->waitForLine("sent bad checksum", 10s));
    records = records + collectRecords(state, clock, 4, 10s);

    ASSERT_EQ(records.size(), 13u);
    std::vector<int> steps = counterSteps(records);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 2), 1) << testing::PrintToString(steps);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 1), static_cast<long>(steps.size()) - 1)
        << testing::PrintToString(steps);
}

TEST_F(TildeRide, BikeCommandsSendItNothing) {
    ASSERT_NO_FATAL_FAILURE(startRide({"tilde", "--log-rx"}, TildeSerial));
    KXSetResistance(3);
    KXSetResistance(20);
    KXWearingHeadset(1);
    KXWearingHeadset(0);
    // Anything written would reach the simulator within milliseconds; ride on
    // for a while, then look.
    collectRecords(state, clock, 25, 10s);
    EXPECT_FALSE(sim->waitForLine("rx ", 0ms)) << sim->transcript();
    EXPECT_FALSE(sim->waitForLine("host:", 0ms)) << sim->transcript();
}

}  // namespace
}  // namespace kxtest
