// The library's fitness session (protocols/fitness_session.h) brought up and
// ridden against the simulated dongle's standard devices: what the session
// sends goes through the BGAPI output hook into the dongle, and the dongle's
// attclient messages come back to it as the link hands them on. The
// simulator is a second reading of the profiles, with real GATT tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "protocols/bgapi.h"
#include "protocols/bgapi_channel.h"
#include "protocols/fitness_advertising.h"
#include "protocols/fitness_session.h"
#include "support/diagnostics_capture.h"
#include "tests/tools/simulated_dongle.h"
#include "tools/kxsim/ble_dongle.h"
#include "tools/kxsim/fitness_devices.h"

namespace kxsim {
namespace {

using ble::FitnessHandles;
using ble::FitnessProfile;
using kx::FitnessSession;

// What the session sent, as (attclient id, handle or range start, data written).
struct Sent {
    std::uint8_t id;
    unsigned handle;
    Bytes data;
    bool operator==(const Sent&) const = default;
};

class SessionBench;
SessionBench*& hooked() {
    static SessionBench* bench = nullptr;
    return bench;
}

class SessionBench : public SimulatedDongle {
public:
    explicit SessionBench(std::vector<ble::FitnessDeviceOptions> devices)
        : SimulatedDongle([&](EventLog log) { return makeBleDongle({}, devices, std::move(log)); }),
          devices_(std::move(devices)) {
        hooked() = this;
        kx::dongleBgapi().output.store(toDongle);
    }
    ~SessionBench() {
        kx::dongleBgapi().output.store(nullptr);
        hooked() = nullptr;
    }

    // Scans briefly and connects device `index`; its connection, or -1.
    int connect(std::size_t index) {
        host(Bytes{0x00, 0x05, 0x06, 0x07, 0xC8, 0x00, 0xC8, 0x00, 0x01});
        host(Bytes{0x00, 0x01, 0x06, 0x02, 0x01});
        runFor(0.15);
        const ble::FitnessDeviceOptions& device = devices_[index];
        Bytes connect = {0x00, 0x0F, 0x06, 0x03};
        connect.insert(connect.end(), device.address.begin(), device.address.end());
        connect.insert(connect.end(), {device.addressType, 0x18, 0x00, 0x28, 0x00, 0xC8, 0x00, 0x00, 0x00});
        host(connect);
        for (int ms = 0; ms < 200; ++ms) {
            runFor(0.001);
            for (const Message& m : take())
                if (m.is(true, 3, 0) && Bytes(m.payload.begin() + 2, m.payload.begin() + 8) ==
                                            Bytes(device.address.begin(), device.address.end()))
                    return m.payload[0];
        }
        return -1;
    }

    // Runs the dongle for `seconds`, handing its attclient messages to the session.
    void ride(FitnessSession& session, double seconds) {
        const double end = now + seconds;
        while (now < end) {
            runFor(0.001);
            const float t = static_cast<float>(now);
            for (const Message& m : take()) {
                if (m.cls != 4) continue;
                const kx::BgapiPayload payload(m.payload.data(), static_cast<std::uint8_t>(m.payload.size()));
                if (!m.event) {
                    session.onCommandResponse(payload, t);
                } else if (m.id == 1) {
                    session.onProcedureCompleted(payload, t);
                } else if (m.id == 2) {
                    session.onGroupFound(payload);
                } else if (m.id == 4) {
                    session.onInformationFound(payload);
                } else if (m.id == 5) {
                    session.onAttributeValue(payload, t);
                }
            }
        }
    }

    // Connects device `index` and brings the session up on it.
    void bringUp(FitnessSession& session, std::uint32_t service, std::size_t index = 0) {
        const int connection = connect(index);
        ASSERT_GE(connection, 0);
        sent.clear();
        session.begin(static_cast<std::uint8_t>(connection), service, static_cast<float>(now));
        ride(session, 1.5);
        ASSERT_EQ(session.stage(), FitnessSession::Streaming);
    }

    bool busy() const {
        for (const std::string& line : log)
            if (line.find("is busy") != std::string::npos) return true;
        return false;
    }

    std::vector<Sent> sent;

private:
    static void toDongle(std::uint8_t firstLength, const std::uint8_t* first, std::uint16_t secondLength,
                         const std::uint8_t* second) {
        Bytes bytes(first, first + firstLength);
        if (second != nullptr) bytes.insert(bytes.end(), second, second + secondLength);
        SessionBench& bench = *hooked();
        if (bytes[2] == 4) {
            const unsigned handle = bytes[5] | bytes[6] << 8;
            bench.sent.push_back(
                {bytes[3], handle, bytes[3] == 5 ? Bytes(bytes.begin() + 8, bytes.end()) : Bytes{}});
        }
        bench.host(bytes);
    }

    std::vector<ble::FitnessDeviceOptions> devices_;
};

constexpr std::uint8_t kGroups = 1, kFind = 3, kRead = 4, kWrite = 5;
const Bytes kNotify = {0x01, 0x00}, kIndicate = {0x02, 0x00};

TEST(FitnessSessionDongle, EachProfileIsDiscoveredReadAndConfiguredOneProcedureAtATime) {
    const std::vector<Sent> machine = {
        {kGroups, 0x0001, {}},
        {kFind, 0x0020, {}},
        {kRead, FitnessHandles::kMachineFeature, {}},
        {kRead, FitnessHandles::kResistanceRange, {}},
        {kWrite, FitnessHandles::kIndoorBikeDataConfig, kNotify},
        {kWrite, FitnessHandles::kMachineStatusConfig, kNotify},
        {kWrite, FitnessHandles::kControlPointConfig, kIndicate},
    };
    const struct {
        const char* name;
        FitnessProfile profile;
        std::uint32_t service;
        std::vector<Sent> sent;
        bool controllable;
    } cases[] = {
        {"machine", FitnessProfile::Ftms, kx::kFitnessMachineService, machine, true},
        {"trainer, through its machine alone", FitnessProfile::Trainer, kx::kFitnessMachineService, machine,
         true},
        {"power meter",
         FitnessProfile::Power,
         kx::kCyclingPowerService,
         {{kGroups, 0x0001, {}},
          {kFind, 0x0040, {}},
          {kWrite, FitnessHandles::kPowerMeasurementConfig, kNotify}},
         false},
        {"speed and cadence",
         FitnessProfile::Csc,
         kx::kSpeedCadenceService,
         {{kGroups, 0x0001, {}},
          {kFind, 0x0050, {}},
          {kWrite, FitnessHandles::kCscMeasurementConfig, kNotify}},
         false},
        {"strap",
         FitnessProfile::HeartRate,
         kx::kHeartRateService,
         {{kGroups, 0x0001, {}},
          {kFind, 0x0060, {}},
          {kWrite, FitnessHandles::kHeartRateMeasurementConfig, kNotify}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBench bench({ble::fitnessDeviceOptions(c.profile)});
        FitnessSession session;
        bench.bringUp(session, c.service);
        EXPECT_EQ(bench.sent, c.sent);
        EXPECT_FALSE(bench.busy()) << "a procedure sent before the last one ended";
        EXPECT_EQ(session.controllable(), c.controllable);
        if (c.controllable) {
            EXPECT_FLOAT_EQ(session.resistanceRange().maximum, 24.0f);
            EXPECT_TRUE(session.features().takesSimulation());
        }
    }
}

// Readings after a few seconds of riding at 80 rpm, 150 W (the strap at 70 bpm).
TEST(FitnessSessionDongle, EveryProfilesReadingsAndQuirksComeOutTheSame) {
    const struct {
        const char* name;
        FitnessProfile profile;
        std::uint32_t quirks;
        std::uint32_t service;
        float power, deviceSpeed;
    } cases[] = {
        {"machine", FitnessProfile::Ftms, 0, kx::kFitnessMachineService, 150.0f, 24.0f},
        {"machine, records split", FitnessProfile::Ftms, ble::kQuirkSplitBikeData, kx::kFitnessMachineService,
         150.0f, 24.0f},
        {"power meter", FitnessProfile::Power, 0, kx::kCyclingPowerService, 150.0f, -1.0f},
        {"power meter, counters wrapping", FitnessProfile::Power, ble::kQuirkCrankNearWrap,
         kx::kCyclingPowerService, 150.0f, -1.0f},
        {"speed and cadence", FitnessProfile::Csc, 0, kx::kSpeedCadenceService, -1.0f, -1.0f},
        {"speed and cadence, events repeated", FitnessProfile::Csc, ble::kQuirkRepeatedCrankEvent,
         kx::kSpeedCadenceService, -1.0f, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBench bench({ble::fitnessDeviceOptions(c.profile, c.quirks)});
        FitnessSession session;
        bench.bringUp(session, c.service);
        bench.ride(session, 2.0);
        const std::int32_t eighths = session.readings.crankEighths.load();
        const std::uint32_t notifications = session.readings.notifications.load();
        bench.ride(session, 3.0);
        EXPECT_GT(session.readings.notifications.load(), notifications);
        EXPECT_NEAR(session.readings.cadence.load(), 80.0f, 1.0f);
        EXPECT_GT(session.readings.lastCadenceTime.load(), static_cast<float>(bench.now) - 1.5f);
        // 80 rpm for 3 s: 4 revolutions, within what one notification period holds.
        EXPECT_NEAR(session.readings.crankEighths.load() - eighths, 32, 8);
        EXPECT_FLOAT_EQ(session.readings.power.load(), c.power);
        EXPECT_FLOAT_EQ(session.readings.deviceSpeed.load(), c.deviceSpeed);
        EXPECT_NEAR(session.readings.recordTime.load(), bench.now, 0.6);
    }
}

TEST(FitnessSessionDongle, AStrapGivesItsRateAndItsNewestBeatWhetherU8OrU16) {
    for (std::uint32_t quirks : {0u, std::uint32_t{ble::kQuirkStrapU16Rr}}) {
        SCOPED_TRACE(quirks);
        SessionBench bench({ble::fitnessDeviceOptions(FitnessProfile::HeartRate, quirks)});
        FitnessSession session;
        bench.bringUp(session, kx::kHeartRateService);
        bench.ride(session, 4.5);
        EXPECT_FLOAT_EQ(session.readings.heartRate.load(), 70.0f);
        EXPECT_NEAR(session.readings.lastRrInterval.load(), 1024.0 * 60 / 70, 2.0);
        EXPECT_FLOAT_EQ(session.readings.power.load(), -1.0f);
    }
}

TEST(FitnessSessionDongle, TheMachineAnswersItsControlPointAndAReconnectionConfiguresItAgain) {
    SessionBench bench({ble::fitnessDeviceOptions(FitnessProfile::Ftms)});
    FitnessSession session;
    bench.bringUp(session, kx::kFitnessMachineService);
    const struct {
        kx::ControlPointRequest request;
        const char* logged;
        std::uint8_t result;
    } writes[] = {
        {kx::targetPowerRequest(200.0f), nullptr, 0x05},  // not before control is granted
        {kx::requestControlRequest(), "ftms: request control", 0x01},
        {kx::targetPowerRequest(200.0f), "ftms: target power 200", 0x01},
    };
    std::uint32_t responses = 0;
    for (const auto& w : writes) {
        ASSERT_TRUE(session.writeControlPoint(w.request, static_cast<float>(bench.now)));
        bench.ride(session, 0.3);
        EXPECT_FALSE(session.overdue(static_cast<float>(bench.now)));
        EXPECT_EQ(session.control.responses.load(), ++responses);
        EXPECT_EQ(session.control.responseOp.load(), w.request.bytes[0]);
        EXPECT_EQ(session.control.responseResult.load(), w.result);
        if (w.logged) {
            EXPECT_TRUE(bench.logged(w.logged));
        }
    }
    EXPECT_EQ(session.control.writeFailures.load(), 0u);
    bench.ride(session, 1.0);
    EXPECT_FLOAT_EQ(session.readings.power.load(), 200.0f);
    ASSERT_TRUE(bench.scenario("controllost"));
    bench.ride(session, 0.3);
    EXPECT_EQ(session.control.controlLost.load(), 1u);

    // The device forgets its client configurations with the connection.
    ASSERT_TRUE(bench.scenario("disconnect"));
    bench.ride(session, 0.1);
    session.end();
    bench.bringUp(session, kx::kFitnessMachineService);
    EXPECT_EQ(bench.sent.size(), 7u);
    bench.ride(session, 1.0);
    EXPECT_GT(session.readings.notifications.load(), 0u);
}

TEST(FitnessSessionDongle, ADongleGoneSilentLeavesTheProcedureOverdue) {
    SessionBench bench({ble::fitnessDeviceOptions(FitnessProfile::Power)});
    FitnessSession session;
    const int connection = bench.connect(0);
    ASSERT_GE(connection, 0);
    ASSERT_TRUE(bench.scenario("silence", {"30"}));
    const float start = static_cast<float>(bench.now);
    session.begin(static_cast<std::uint8_t>(connection), kx::kCyclingPowerService, start);
    bench.ride(session, kx::kFitnessProcedureSeconds - 0.1);
    EXPECT_FALSE(session.overdue(static_cast<float>(bench.now)));
    bench.ride(session, 0.2);
    EXPECT_TRUE(session.overdue(static_cast<float>(bench.now)));
    EXPECT_EQ(session.stage(), FitnessSession::Discovering);
}

TEST(FitnessSessionDongle, ABikeServiceTheDeviceLacksEndsTheBringUpWithOneLine) {
    SessionBench bench({ble::fitnessDeviceOptions(FitnessProfile::Power)});
    FitnessSession session;
    const int connection = bench.connect(0);
    ASSERT_GE(connection, 0);
    kx::test::DiagnosticsCapture diagnostics;
    session.begin(static_cast<std::uint8_t>(connection), kx::kFitnessMachineService,
                  static_cast<float>(bench.now));
    bench.ride(session, 1.0);
    EXPECT_EQ(session.stage(), FitnessSession::Failed);
    EXPECT_EQ(diagnostics.text(), "Fitness device lacks the fitness machine service: looking for another\n");
    EXPECT_EQ(bench.sent.size(), 1u);
}

}  // namespace
}  // namespace kxsim
