// The 0xA0 command bike end to end: kxsim plays it on a pty, the library finds
// it as "Prolific USB-to-Serial Comm Port", parses its messages into records
// and sends it resistance and headset commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "KXPlugin.h"
#include "tests/integration/support/ride_fixture.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;

using CommandRide = RideTest;

// Everything the host sent since line `from`, from the simulator's "rx" lines.
std::string hostBytesSince(const SimulatorProcess& sim, std::size_t from) {
    std::string bytes;
    const std::vector<std::string> lines = sim.lines();
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind("rx ", 0) == 0) {
            if (!bytes.empty()) bytes += ' ';
            bytes.append(lines[i], 3);
        }
    return bytes;
}

TEST_F(CommandRide, SpeedCounterAnalogInputAndVoltage) {
    ASSERT_NO_FATAL_FAILURE(startRide({"command", "--cadence", "90", "--handshake", "0"}, CommandSerial));
    EXPECT_EQ(state.connected, 1);
    EXPECT_EQ(state.hardwareType, 3);

    // One counter message per eighth of a revolution: each record one step on.
    collectRecords(state, clock, 10, 10s);
    std::vector<DeliveredRecord> records = collectRecords(state, clock, 40, 20s);
    ASSERT_EQ(records.size(), 40u);
    std::vector<float> speeds;
    for (std::size_t i = 1; i < records.size(); ++i) {
        const int step = (records[i].state.crankCount - records[i - 1].state.crankCount + 256) % 256;
        EXPECT_LE(step, 1);
        if (step == 1) speeds.push_back(records[i].state.speed);
    }
    ASSERT_FALSE(speeds.empty());
    std::nth_element(speeds.begin(), speeds.begin() + static_cast<std::ptrdiff_t>(speeds.size() / 2),
                     speeds.end());
    EXPECT_NEAR(speeds[speeds.size() / 2], speedAtCadence(90), 0.2f * speedAtCadence(90));
    // Bytes 6 and 7 of this bike's record are always 0: the voltage's offset alone.
    EXPECT_NEAR(state.voltage, 0.025784f, 1e-6f);

    // Only the first payload byte of the analog message is used: 564 = 0x234 reads as 0x34.
    ASSERT_TRUE(sim->runCommand("analog 564"));
    EXPECT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.analogInput == 0x34; }, 10s))
        << state.analogInput;

    // Records keep coming (cadence messages) without progress: after a second the speed is 0.
    ASSERT_TRUE(sim->runCommand("cadence 0"));
    EXPECT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.speed == 0.0f; }, 20s))
        << state.speed;
}

TEST_F(CommandRide, OnlyButtonsZeroAndFiveReachTheHost) {
    ASSERT_NO_FATAL_FAILURE(startRide({"command", "--handshake", "0"}, CommandSerial));
    struct Case {
        const char* command;
        uint8_t button0, button5;
    };
    for (const Case& c : {Case{"buttons 0", 1, 0}, Case{"buttons 0,5", 1, 1}, Case{"buttons 5", 0, 1},
                          Case{"buttons 1,2,3,4,6,7,8,9", 0, 0}}) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(sim->runCommand(c.command));
        ASSERT_TRUE(rideUntil(
            state, clock,
            [&](const BikeState& s) { return s.button0 == c.button0 && s.button5 == c.button5; }, 10s));
        for (const uint8_t other : {state.button1, state.button2, state.button3, state.button4, state.button6,
                                    state.button7, state.button8, state.button9})
            EXPECT_EQ(other, 0);
    }
}

TEST_F(CommandRide, HeartBeatsBecomeASmoothedRate) {
    ASSERT_NO_FATAL_FAILURE(startRide({"command", "--heartrate", "120", "--handshake", "0"}, CommandSerial));
    std::vector<BikeState> beats;
    while (beats.size() < 6) {
        const float lastPulse = beats.empty() ? state.pulseTime : beats.back().pulseTime;
        ASSERT_TRUE(rideUntil(
            state, clock, [&](const BikeState& s) { return s.pulseTime != lastPulse; }, 10s))
            << "beat " << beats.size();
        beats.push_back(state);
    }
    for (std::size_t i = 1; i < beats.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(beats[i].pulseTime - beats[i - 1].pulseTime, 0.5f, 0.15f);
        // The follower climbs towards the pulse, one small step per beat.
        EXPECT_GT(beats[i].heartRate, beats[i - 1].heartRate);
        EXPECT_LT(beats[i].heartRate, 120.0f);
    }
    EXPECT_GT(beats.back().heartRate, 0.0f);

    // No beat for more than two seconds: the rate drops to 0.
    ASSERT_TRUE(sim->runCommand("heartrate 0"));
    EXPECT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.heartRate == 0.0f; }, 20s));
}

TEST_F(CommandRide, LfidSwitchesTheSpeedToTheCadenceByte) {
    ASSERT_NO_FATAL_FAILURE(startRide({"command", "--handshake", "0"}, CommandSerial));
    std::string command = "lfid";
    uint8_t expected[22];
    for (int i = 0; i < 22; ++i) {
        expected[i] = static_cast<uint8_t>(0xA0 + i);  // 0xA0 among them: the length alone ends the message
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", expected[i]);
        command += hex;
    }
    ASSERT_TRUE(sim->runCommand(command));

    // With the LFID present the cadence byte alone gives the speed, exactly,
    // from the first record that carries it; without, the crank would have
    // to move first.
    for (const int cadence : {90, 30}) {
        SCOPED_TRACE(cadence);
        ASSERT_TRUE(sim->runCommand("cadence " + std::to_string(cadence)));
        const float speed = static_cast<float>(cadence) * 6.462f / 60.0f;
        EXPECT_TRUE(rideUntil(
            state, clock, [&](const BikeState& s) { return std::abs(s.speed - speed) < 1e-4f; }, 10s))
            << state.speed;
    }
    // Read only now: the record that followed the LFID orders its bytes
    // before this read.
    EXPECT_EQ(std::memcmp(KXGetLFID(), expected, sizeof expected), 0);

    // Buttons and analog messages carry no cadence: the speed holds through
    // them, on every record.
    const float speed = speedAtCadence(30);
    for (const char* command : {"buttons 0", "analog 100", "buttons", "analog 7"}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(sim->runCommand(command));
        for (const DeliveredRecord& r : collectRecords(state, clock, 4, 10s))
            EXPECT_NEAR(r.state.speed, speed, 1e-4f) << r.time;
    }
}

TEST_F(CommandRide, TheFirstCounterAfterConnectingOnlySeeds) {
    ASSERT_NO_FATAL_FAILURE(startRide({"command", "--handshake", "0"}, CommandSerial));
    // A beat (its record carries whatever counter the record image held),
    // then the bike's first counter message.
    ASSERT_TRUE(sim->runCommand("bytes a0 83"));
    rideUntil(
        state, clock, [](const BikeState&) { return false; }, 100ms);
    ASSERT_TRUE(sim->runCommand("bytes a0 81 c8"));
    ASSERT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.crankCount == 0xC8 || s.speed != 0.0f; }, 10s));
    EXPECT_EQ(state.crankCount, 0xC8);
    EXPECT_EQ(state.speed, 0.0f);
    // One eighth of a revolution on, a while later: an ordinary speed.
    rideUntil(
        state, clock, [](const BikeState&) { return false; }, 100ms);
    ASSERT_TRUE(sim->runCommand("bytes a0 81 c9"));
    ASSERT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.crankCount == 0xC9; }, 10s));
    EXPECT_GT(state.speed, 0.0f);
    EXPECT_LT(state.speed, 100.0f);
}

TEST_F(CommandRide, ResistanceAndHeadsetReachTheBikeAsExactBytes) {
    ASSERT_NO_FATAL_FAILURE(startRide({"command", "--handshake", "0", "--log-rx"}, CommandSerial));
    // The last level sent lives as long as the library: start from a known one.
    KXSetResistance(7);
    KXSetResistance(8);
    ASSERT_TRUE(sim->waitForLine("host: resistance 8", 10s)) << sim->transcript();
    const std::size_t mark = sim->lineCount();

    KXSetResistance(30);  // clamped to 25
    KXSetResistance(25);  // a repetition: not sent
    KXWearingHeadset(1);
    KXWearingHeadset(2);  // any non-zero value is worn; every call sends
    KXWearingHeadset(0);
    KXSetResistance(0);
    ASSERT_TRUE(sim->waitForLine("host: resistance 0", 10s, mark)) << sim->transcript();
    EXPECT_EQ(hostBytesSince(*sim, mark), "a0 86 19 a0 87 a0 87 a0 88 a0 86 00") << sim->transcript();
}

TEST_F(CommandRide, HandshakeIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(startRide({"command", "--handshake", "0", "--log-rx"}, CommandSerial));
    // From the line after the simulator has shown every byte the host sent so far.
    const std::optional<std::size_t> after = sim->linesAfterHostInput();
    ASSERT_TRUE(after) << sim->transcript();
    const std::size_t mark = *after;
    ASSERT_TRUE(sim->runCommand("handshake"));
    // The answer comes from the reader, which parses only while no record
    // waits for the host: keep riding meanwhile.
    EXPECT_TRUE(rideUntil(
        state, clock,
        [&](const BikeState&) { return sim->waitForLine("handshake answered", 0ms, mark).has_value(); }, 10s))
        << sim->transcript();
    EXPECT_EQ(hostBytesSince(*sim, mark), "a0 85");
}

}  // namespace
}  // namespace kxtest
