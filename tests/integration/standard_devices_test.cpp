// Standard Bluetooth fitness devices end to end: kxsim's dongle serves
// fitness machines, power meters, speed and cadence sensors and straps with
// real GATT tables; the library finds them by what they advertise, brings
// each up by discovery, rides it through the exports and drives the
// machine's control point.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/host_diagnostics.h"
#include "tests/integration/support/ride_fixture.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;

class StandardDevices : public RideTest {
protected:
    // kxsim's dongle with `devices` in range (kxsim ble --fitness), and the
    // library accepting `profiles` beside its own bikes.
    void startDevices(const std::string& devices, std::uint32_t profiles,
                      std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"ble", "--fitness", devices};
        args.insert(args.end(), extra.begin(), extra.end());
        sim.emplace(std::move(args));
        ASSERT_TRUE(sim->started()) << sim->transcript();
        KXInit();
        KXAcceptDevices(profiles);
        KXConnectBike(&state, nullptr, 1, 1, 1);
        ASSERT_EQ(state.linkKind, BleDongle) << sim->transcript();
    }
    bool frameUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            KXUpdateBike(&state, clock.now());
            KXGetFitnessData(&fitness);
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
    }
    bool streamingAs(std::int32_t hardwareType) {
        return frameUntil([&] { return state.connected == 1 && state.hardwareType == hardwareType; });
    }
    // Frames for `seconds` of the wall clock; the middle speed seen.
    float middleSpeed(float seconds) {
        std::vector<float> speeds;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<float>(seconds);
        frameUntil([&] {
            speeds.push_back(state.speed);
            return std::chrono::steady_clock::now() >= end;
        });
        std::nth_element(speeds.begin(), speeds.begin() + static_cast<std::ptrdiff_t>(speeds.size() / 2),
                         speeds.end());
        return speeds.empty() ? -1.0f : speeds[speeds.size() / 2];
    }
    bool simSays(const std::string& line, std::chrono::milliseconds timeout = 10s) {
        bool seen = false;
        frameUntil(
            [&] {
                seen = sim->waitForLine(line, 0ms).has_value();
                return seen;
            },
            timeout);
        return seen;
    }

    FitnessData fitness{};
};

struct ProfileCase {
    const char* devices;
    std::uint32_t profiles;
    std::int32_t hardwareType;
    std::uint8_t address[6];
    const char* name;
    bool reportsPower;
};

const ProfileCase kProfiles[] = {
    {"ftms",
     KX_PROFILE_FITNESS_MACHINE,
     KXHardwareFitnessMachine,
     {0x11, 0x26, 0x18, 0x00, 0x5A, 0xC3},
     "Sim FTMS Bike",
     true},
    {"power",
     KX_PROFILE_CYCLING_POWER,
     KXHardwarePowerMeter,
     {0x11, 0x18, 0x18, 0x00, 0x24, 0x00},
     "Sim Power",
     true},
    {"csc",
     KX_PROFILE_SPEED_CADENCE,
     KXHardwareSpeedCadence,
     {0x11, 0x16, 0x18, 0x00, 0x24, 0x00},
     "Sim Cadence",
     false},
    // A trainer offering all three is ridden through the best one accepted.
    {"trainer",
     KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_CYCLING_POWER | KX_PROFILE_SPEED_CADENCE,
     KXHardwareFitnessMachine,
     {0x11, 0x77, 0x18, 0x00, 0x3B, 0xD2},
     "Sim Trainer",
     true},
    {"trainer",
     KX_PROFILE_CYCLING_POWER | KX_PROFILE_SPEED_CADENCE,
     KXHardwarePowerMeter,
     {0x11, 0x77, 0x18, 0x00, 0x3B, 0xD2},
     "Sim Trainer",
     true},
    {"trainer",
     KX_PROFILE_SPEED_CADENCE,
     KXHardwareSpeedCadence,
     {0x11, 0x77, 0x18, 0x00, 0x3B, 0xD2},
     "Sim Trainer",
     false},
};

TEST_F(StandardDevices, EachProfileIsRiddenThroughTheExports) {
    for (const ProfileCase& c : kProfiles) {
        SCOPED_TRACE(std::string(c.devices) + " accepting " + std::to_string(c.profiles));
        ASSERT_NO_FATAL_FAILURE(startDevices(c.devices, c.profiles));
        ASSERT_TRUE(streamingAs(c.hardwareType)) << sim->transcript();
        EXPECT_EQ(std::memcmp(state.identity, c.address, 6), 0);
        EXPECT_EQ(state.linkKind, BleDongle);
        const std::int32_t firstCount = state.crankCount;
        EXPECT_NEAR(middleSpeed(3.0f), speedAtCadence(80), 0.1f * speedAtCadence(80)) << sim->transcript();
        EXPECT_GT(state.crankCount - firstCount, 8 * 2);  // 80 rpm for 3 s: 4 revolutions
        EXPECT_EQ(state.voltage, -1.0f);
        EXPECT_EQ(state.analogInput, -1);
        EXPECT_EQ(state.firmwareVersion, -1);
        EXPECT_EQ(state.button0 + state.button5 + state.button9, 0);
        EXPECT_GT(state.recordTime, 0.0f);

        EXPECT_EQ(KXGetFitnessData(&fitness), 1);
        EXPECT_STREQ(fitness.name, c.name);
        EXPECT_NEAR(fitness.cadence, 80.0f, 4.0f);
        if (c.reportsPower)
            EXPECT_NEAR(fitness.power, 150.0f, 1.0f);
        else
            EXPECT_EQ(fitness.power, -1.0f);
        EXPECT_EQ(fitness.strapConnected, 0);
        EXPECT_EQ(fitness.profiles, 1u << (c.hardwareType - KXHardwareFitnessMachine));  // the one ridden
        KXCloseBike();
        sim.reset();
    }
}

TEST_F(StandardDevices, AGameThatAcceptsNoneOfThemNeverConnectsToThem) {
    ASSERT_NO_FATAL_FAILURE(startDevices("trainer/hr", 0));
    EXPECT_FALSE(frameUntil([&] { return state.connected == 1; }, 3s));
    EXPECT_EQ(KXGetFitnessData(&fitness), 0);
    EXPECT_EQ(fitness.power, -1.0f);
    EXPECT_FALSE(sim->waitForLine("dongle: connected", 0ms).has_value()) << sim->transcript();
}

TEST_F(StandardDevices, TrainerAndStrapRideTogetherAndTheMachineTakesItsCommands) {
    ASSERT_NO_FATAL_FAILURE(
        startDevices("trainer/hr,heartrate=140", KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE));
    ASSERT_TRUE(streamingAs(KXHardwareFitnessMachine)) << sim->transcript();
    ASSERT_TRUE(frameUntil([&] { return fitness.strapConnected == 1 && state.heartRate > 100.0f; }))
        << sim->transcript();
    EXPECT_EQ(fitness.profiles, KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE);
    EXPECT_STREQ(fitness.strapName, "Sim HR Strap");
    EXPECT_NEAR(state.heartRate, 140.0f, 3.0f);
    EXPECT_NEAR(fitness.heartRate, 140.0f, 3.0f);
    EXPECT_EQ(fitness.controllable, 1);
    // A beat at 140 bpm every 0.43 s: the pulse moves.
    const float pulse = state.pulseTime;
    EXPECT_TRUE(frameUntil([&] { return state.pulseTime > pulse; }, 3s));

    // No control asked for before the first command.
    EXPECT_FALSE(sim->waitForLine("ftms: request control", 0ms).has_value());
    KXSetGrade(4.5f);
    EXPECT_TRUE(simSays("ftms: grade 4.50")) << sim->transcript();
    KXSetTargetPower(200.0f);
    EXPECT_TRUE(simSays("ftms: target power 200")) << sim->transcript();
    KXSetResistance(25);
    EXPECT_TRUE(simSays("ftms: resistance")) << sim->transcript();
    const auto requests = [&] {
        int n = 0;
        for (const std::string& line : sim->lines())
            n += line.find("ftms: request control") != std::string::npos;
        return n;
    };
    EXPECT_EQ(requests(), 1);
}

TEST_F(StandardDevices, BackgroundAndResumeBringBothBack) {
    ASSERT_NO_FATAL_FAILURE(startDevices("ftms/hr", KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE));
    ASSERT_TRUE(streamingAs(KXHardwareFitnessMachine)) << sim->transcript();
    ASSERT_TRUE(frameUntil([&] { return fitness.strapConnected == 1; })) << sim->transcript();
    PS4SetBackground(1);
    ASSERT_TRUE(frameUntil([&] { return state.connected == 0; }));
    EXPECT_EQ(state.speed, 0.0f);
    EXPECT_EQ(KXGetFitnessData(&fitness), 0);
    PS4SetBackground(0);
    ASSERT_TRUE(streamingAs(KXHardwareFitnessMachine)) << sim->transcript();
    EXPECT_TRUE(frameUntil([&] { return fitness.strapConnected == 1 && state.speed > 0.0f; }))
        << sim->transcript();
}

TEST_F(StandardDevices, CloseEndsBothConnections) {
    ASSERT_NO_FATAL_FAILURE(startDevices("ftms/hr", KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE));
    ASSERT_TRUE(streamingAs(KXHardwareFitnessMachine)) << sim->transcript();
    ASSERT_TRUE(frameUntil([&] { return fitness.strapConnected == 1; })) << sim->transcript();
    const std::size_t before = sim->lineCount();
    KXCloseBike();
    const auto disconnects = [&] {
        int n = 0;
        const std::vector<std::string> lines = sim->lines();
        for (std::size_t i = before; i < lines.size(); ++i)
            n += lines[i].find("host: connection_disconnect") != std::string::npos;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (disconnects() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(disconnects(), 2) << sim->transcript();
}

struct QuirkCase {
    const char* devices;
    std::uint32_t profiles;
    std::int32_t hardwareType;
};

// Each quirk's ride keeps its speed at the cadence.
TEST_F(StandardDevices, QuirkyDevicesRideAtTheirCadence) {
    const QuirkCase cases[] = {
        {"ftms,quirks=split", KX_PROFILE_FITNESS_MACHINE, KXHardwareFitnessMachine},
        {"csc,quirks=crankwrap", KX_PROFILE_SPEED_CADENCE, KXHardwareSpeedCadence},
        {"power,quirks=crankwrap", KX_PROFILE_CYCLING_POWER, KXHardwarePowerMeter},
        {"csc,quirks=repeatcrank", KX_PROFILE_SPEED_CADENCE, KXHardwareSpeedCadence},
    };
    for (const QuirkCase& c : cases) {
        SCOPED_TRACE(c.devices);
        ASSERT_NO_FATAL_FAILURE(startDevices(c.devices, c.profiles));
        ASSERT_TRUE(streamingAs(c.hardwareType)) << sim->transcript();
        EXPECT_NEAR(middleSpeed(3.0f), speedAtCadence(80), 0.1f * speedAtCadence(80)) << sim->transcript();
        KXCloseBike();
        sim.reset();
    }
}

TEST_F(StandardDevices, AStrapSendingWideRatesWithSeveralIntervalsIsRead) {
    ASSERT_NO_FATAL_FAILURE(startDevices("ftms/hr,quirks=u16rr,heartrate=150",
                                         KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE));
    ASSERT_TRUE(frameUntil([&] { return fitness.strapConnected == 1 && state.heartRate > 100.0f; }))
        << sim->transcript();
    EXPECT_NEAR(state.heartRate, 150.0f, 3.0f);
    // Beats at 150 bpm: 0.4 s apart; over 3 s the pulse moves on several times.
    int moves = 0;
    float pulse = state.pulseTime;
    const auto end = std::chrono::steady_clock::now() + 3s;
    frameUntil([&] {
        if (state.pulseTime != pulse) ++moves;
        pulse = state.pulseTime;
        return std::chrono::steady_clock::now() >= end;
    });
    EXPECT_GE(moves, 4);
    EXPECT_LE(moves, 10);
}

TEST_F(StandardDevices, AMachineTakingOnlyWideResistanceGetsItInThatWidth) {
    ASSERT_NO_FATAL_FAILURE(startDevices("ftms,quirks=s16resistance", KX_PROFILE_FITNESS_MACHINE));
    ASSERT_TRUE(streamingAs(KXHardwareFitnessMachine)) << sim->transcript();
    KXSetResistance(20);
    EXPECT_TRUE(simSays("ftms: resistance")) << sim->transcript();
}

TEST_F(StandardDevices, AMachineRefusingResistanceIsToldOnceAndRidesOn) {
    HostDiagnostics lines;
    ASSERT_NO_FATAL_FAILURE(startDevices("ftms,quirks=noresistance", KX_PROFILE_FITNESS_MACHINE));
    ASSERT_TRUE(streamingAs(KXHardwareFitnessMachine)) << sim->transcript();
    KXSetResistance(10);
    ASSERT_TRUE(frameUntil([&] { return lines.text().find("not supported") != std::string::npos; }))
        << lines.text();
    KXSetResistance(12);
    KXSetResistance(14);
    frameUntil([] { return false; }, 1500ms);
    const std::string text = lines.text();
    EXPECT_EQ(text.find("not supported"), text.rfind("not supported")) << text;
    EXPECT_NEAR(middleSpeed(1.0f), speedAtCadence(80), 0.1f * speedAtCadence(80));
}

TEST_F(StandardDevices, AMachineThatWaitsToBeStartedRidesOnceCommanded) {
    ASSERT_NO_FATAL_FAILURE(startDevices("ftms,quirks=needsstart", KX_PROFILE_FITNESS_MACHINE));
    ASSERT_TRUE(streamingAs(KXHardwareFitnessMachine)) << sim->transcript();
    KXSetResistance(5);
    EXPECT_TRUE(simSays("ftms: start")) << sim->transcript();
    EXPECT_TRUE(frameUntil([&] { return state.speed > 0.5f * speedAtCadence(80); })) << sim->transcript();
}

TEST_F(StandardDevices, AMachineThatLocksUpOnControlIsRiddenWithoutIt) {
    HostDiagnostics lines;
    ASSERT_NO_FATAL_FAILURE(startDevices("ftms,quirks=lockup", KX_PROFILE_FITNESS_MACHINE));
    ASSERT_TRUE(streamingAs(KXHardwareFitnessMachine)) << sim->transcript();
    KXSetGrade(3.0f);
    ASSERT_TRUE(simSays("ftms: locked up")) << sim->transcript();
    // The ride comes back: the link is brought up again and the machine is
    // not asked for control again.
    const std::size_t after = sim->lineCount();
    ASSERT_TRUE(
        frameUntil([&] { return sim->waitForLine("dongle: connected", 0ms, after).has_value(); }, 30s))
        << sim->transcript();
    EXPECT_TRUE(
        frameUntil([&] { return state.connected == 1 && state.speed > 0.5f * speedAtCadence(80); }, 20s))
        << sim->transcript();
    KXSetGrade(4.0f);
    frameUntil([] { return false; }, 2s);
    EXPECT_FALSE(sim->waitForLine("ftms: request control", 0ms, after).has_value()) << sim->transcript();
}

}  // namespace
}  // namespace kxtest
