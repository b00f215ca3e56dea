// KXUpdateBike: consuming records into the caller's BikeState, choosing the
// decoder and the speed rule by the link, and the decay between records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "KXPlugin.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "link/connection.h"
#include "link/reader_thread.h"
#include "plugin/init.h"
#include "plugin/plugin.h"
#include "protocols/bgapi_channel.h"
#include "protocols/ble_link.h"
#include "protocols/ble_test_wire.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_update.h"
#include "ride/crank_speed.h"
#include "ride/ride_state.h"
#include "support/tilde_frame.h"

using namespace kx;
using kx::test::tildeFrame;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An 8-byte record: no button pressed under map B, no beat.
Bytes sensorRecordWith(std::uint8_t counter, std::uint8_t cadence = 0, std::uint8_t byte1 = 0xED) {
    return {cadence, byte1, 0xFF, counter, 0x34, 0x02, 0x00, 0x00};
}

class BikeUpdateTest : public ::testing::Test {
protected:
    UpdateState& firmware = bikeUpdate();
    void SetUp() override {
        resetPluginState();
        // The wireless steps may send to the dongle: never to a handle an
        // earlier test left behind.
        bikePort().portHandle.store(kNoPort);
        std::memset(&s, 0, sizeof s);
        s.voltage = -1.0f;
        s.analogInput = -1;
        s.hardwareType = -1;
        s.firmwareVersion = -1;
    }

    // The link state that connecting leaves.
    void connectTilde() {
        s.linkKind = TildeSerial;
        s.connected = 1;
        connectedBike().bikeReady.store(1);
        activeLink().tildeLink.store(1);
        recordHandOver().expectedLength.store(22);
    }
    void connectCommandBike() {
        s.linkKind = CommandSerial;
        s.connected = 1;
        s.hardwareType = 3;
        connectedBike().bikeReady.store(1);
        activeLink().commandLink.store(1);
        connectedBike().typeThreeBike.store(1);
        recordHandOver().expectedLength.store(8);
    }

    // A wireless bike streaming and just identified by the reader's handler
    // (no firmware update wanted); the host has not yet seen it ready.
    void identifyWirelessBike(std::int32_t type, std::int32_t version = 3) {
        bikeBleLink().bleState.store(Streaming);
        firmware.reprogramAllowed.store(0);
        recordHandOver().expectedLength.store(1);
        bikeBleLink().identifyBike(kAddress, type, version);
    }

    // As a receiver and the byte path do: the bytes, the completing count,
    // and the record passed on to the host.
    void arrive(const Bytes& record) {
        ASSERT_EQ(static_cast<std::int32_t>(record.size()), recordHandOver().expectedLength.load());
        std::memcpy(recordHandOver().sensorRecord, record.data(), record.size());
        completeSensorRecord(static_cast<std::int32_t>(record.size()));
        ASSERT_TRUE(passCompleteRecord(counterMemoryRestarts()));
    }

    bool update(float t) { return KXUpdateBike(&s, t) != 0; }

    // Counter 10 at 1.0 s, then 18 at 1.5 s: one step of a revolution, ridden.
    void rideOneStep() {
        arrive(sensorRecordWith(10));
        update(1.0f);
        arrive(sensorRecordWith(18));
        update(1.5f);
        ASSERT_NEAR(s.speed, 12.924f, 1e-3f);
    }

    static constexpr std::uint8_t kAddress[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    BikeState s{};
};

TEST_F(BikeUpdateTest, NoLinkOpenReturnsFalseAndLeavesTheRecord) {
    // recordLength equals expectedLength here (both 0): that is no record.
    std::memset(&s, 0x5A, sizeof s);
    BikeState before;
    std::memcpy(&before, &s, sizeof s);
    EXPECT_FALSE(update(1.0f));
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

TEST_F(BikeUpdateTest, NullStateDoesNothing) {
    connectTilde();
    arrive(tildeFrame(3));
    EXPECT_EQ(KXUpdateBike(nullptr, 1.0f), 0);
    EXPECT_NE(oldestPassedRecord(), nullptr);  // not taken
    EXPECT_EQ(plugin.ride.previousCount, -1);
}

TEST_F(BikeUpdateTest, TildeRideGivesButtonsCounterSpeedAndDecay) {
    connectTilde();
    arrive(tildeFrame(0, 0xE7));
    EXPECT_TRUE(update(1.0f));
    EXPECT_EQ(oldestPassedRecord(), nullptr);  // taken
    EXPECT_EQ(s.button0, 1);
    EXPECT_EQ(s.button5, 1);
    EXPECT_EQ(s.speed, 0.0f);  // the first record only seeds
    EXPECT_EQ(plugin.ride.previousCount, 0);
    EXPECT_FLOAT_EQ(plugin.ride.lastCountTime, 1.0f);

    arrive(tildeFrame(8));
    EXPECT_TRUE(update(1.5f));
    EXPECT_EQ(s.button0, 0);
    EXPECT_EQ(s.crankCount, 8);
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);

    // No record: one step is due every 0.0625 s at this speed.
    EXPECT_FALSE(update(1.75f));
    EXPECT_NEAR(s.speed, 3.231f, 1e-3f);
    // A record without progress decays the speed as a frame without one
    // does: a bike that brings records on every frame still comes to a stop.
    arrive(tildeFrame(8));
    EXPECT_TRUE(update(1.8f));
    EXPECT_NEAR(s.speed, 0.80775f / 0.3f, 1e-3f);
    // The other fields keep their connect values on this link.
    EXPECT_EQ(s.voltage, -1.0f);
    EXPECT_EQ(s.analogInput, -1);
    EXPECT_EQ(s.recordTime, 0.0f);
}

TEST_F(BikeUpdateTest, CommandBikeDecodesTwoButtonsAndHoldsItsSpeedBetweenRecords) {
    connectCommandBike();
    s.button1 = 1;
    arrive(sensorRecordWith(5, 0, 0x8C));  // 1.6 and 1.5 clear: button0 and button5 pressed
    EXPECT_TRUE(update(1.0f));
    EXPECT_EQ(s.button0, 1);
    EXPECT_EQ(s.button5, 1);
    EXPECT_EQ(s.button1, 1);  // not decoded for a type-3 bike
    EXPECT_EQ(s.crankCount, 5);
    EXPECT_EQ(s.analogInput, 0x234);
    EXPECT_FLOAT_EQ(s.recordTime, 1.0f);

    arrive(sensorRecordWith(3));  // forward-only counter: 254 steps
    EXPECT_TRUE(update(1.5f));
    EXPECT_NEAR(s.speed, 410.337f, 1e-2f);
    EXPECT_FALSE(update(3.0f));
    EXPECT_NEAR(s.speed, 410.337f, 1e-2f);  // no decay for a type-3 bike

    // Records without progress for over a second: standstill.
    arrive(sensorRecordWith(3));
    EXPECT_TRUE(update(3.0f));
    EXPECT_EQ(s.speed, 0.0f);
}

TEST_F(BikeUpdateTest, WithAnLfidTheCadenceByteGivesTheSpeed) {
    connectCommandBike();
    connectedBike().lfid.set(0, 0x42);
    arrive(sensorRecordWith(10, 60));
    EXPECT_TRUE(update(1.0f));
    EXPECT_FLOAT_EQ(s.speed, 6.462f);
    arrive(sensorRecordWith(50, 30));
    EXPECT_TRUE(update(1.5f));
    EXPECT_FLOAT_EQ(s.speed, 3.231f);
    EXPECT_EQ(plugin.ride.previousCount, -1);  // the counter rule is not run
}

TEST_F(BikeUpdateTest, TildeBikeTakesItsSpeedFromTheCounterEvenWithAnLfidLeftOver) {
    // An LFID from an earlier 0xA0 bike lives until KXInit; the tilde frame
    // has no cadence byte, so its speed must still come from the counter.
    connectedBike().lfid.set(0, 0x42);
    connectTilde();
    arrive(tildeFrame(0));
    update(1.0f);
    arrive(tildeFrame(8));
    update(1.5f);
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);
}

TEST_F(BikeUpdateTest, RecordBeforeTheBikeIsReadyIsConsumedUndecoded) {
    connectTilde();
    connectedBike().bikeReady.store(0);
    arrive(tildeFrame(9, 0x00));
    EXPECT_TRUE(update(1.0f));
    EXPECT_EQ(oldestPassedRecord(), nullptr);
    EXPECT_EQ(s.button0, 0);
    EXPECT_EQ(s.crankCount, 0);
    EXPECT_EQ(plugin.ride.previousCount, -1);
}

TEST_F(BikeUpdateTest, WirelessLinkCopiesTheBikesIdentityWhenReadinessChanges) {
    // Wireless link (neither serial flag) whose bike is no longer ready.
    recordHandOver().expectedLength.store(8);
    s.connected = 1;
    connectedBike().bikeReady.store(0);
    connectedBike().hardwareType.store(3);
    connectedBike().firmwareVersion.store(17);
    const std::uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    connectedBike().bikeIdentity.copyFrom(address);

    EXPECT_TRUE(update(4.0f));
    EXPECT_EQ(s.connected, 0);
    EXPECT_EQ(s.hardwareType, 3);
    EXPECT_EQ(s.firmwareVersion, 17);
    EXPECT_EQ(std::memcmp(s.identity, address, 6), 0);
    EXPECT_FLOAT_EQ(bikeBleLink().times.currentTime.load(), 4.0f);

    EXPECT_FALSE(update(4.1f));  // nothing changed since
    EXPECT_FLOAT_EQ(bikeBleLink().times.currentTime.load(), 4.1f);
}

TEST_F(BikeUpdateTest, SerialLinksLeaveTheWirelessStateAlone) {
    connectTilde();
    s.connected = 1;
    connectedBike().bikeReady.store(0);  // differs, but only the wireless link copies readiness
    EXPECT_FALSE(update(2.0f));
    EXPECT_EQ(s.connected, 1);
    EXPECT_EQ(bikeBleLink().times.currentTime.load(), 0.0f);
}

// ---- a new counter after a connection, a resume or an identification ----

TEST_F(BikeUpdateTest, ABikeIdentifiedAgainStartsItsCounterAfresh) {
    identifyWirelessBike(1);
    ASSERT_TRUE(update(1.0f));
    arrive(sensorRecordWith(100));
    update(1.0f);
    arrive(sensorRecordWith(108));
    update(1.5f);
    ASSERT_NEAR(s.speed, 12.924f, 1e-3f);

    // The link starts again (the bike restarted after an update, say) and
    // the bike is identified again, its counter from 0.
    connectedBike().bikeReady.store(0);
    update(2.0f);
    identifyWirelessBike(1, 4);
    ASSERT_TRUE(update(2.1f));
    arrive(sensorRecordWith(0));
    update(2.2f);
    // Only seeded: no step of -108 counts across the gap.
    EXPECT_GE(s.speed, 0.0f);
    EXPECT_LE(s.speed, 12.924f);
    arrive(sensorRecordWith(8));
    update(2.7f);
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);
}

// ---- everything that arrived since the last call ----

struct FoldCase {
    const char* name;
    int link;                            // 0 tilde, 1 0xA0 bike, 2 wireless hardware type 1
    std::vector<std::uint8_t> counters;  // the first seeds; the rest arrive before one call
    std::int32_t crankCount;
    int steps;  // counts the speed is made of
};

class FoldedRecords : public BikeUpdateTest, public ::testing::WithParamInterface<FoldCase> {
protected:
    Bytes recordWith(std::uint8_t counter) {
        return GetParam().link == 0 ? tildeFrame(counter) : sensorRecordWith(counter);
    }
};

// A bike faster than the frame rate: every count since the last call goes
// into the speed, by the counter's own rule for each step.
TEST_P(FoldedRecords, SpeedCountsEveryStepOfTheRecordsTakenInOneCall) {
    const FoldCase& c = GetParam();
    if (c.link == 0) connectTilde();
    if (c.link == 1) connectCommandBike();
    if (c.link == 2) {
        identifyWirelessBike(1);
        ASSERT_TRUE(update(0.5f));
    }
    arrive(recordWith(c.counters[0]));
    ASSERT_TRUE(update(1.0f));
    for (std::size_t i = 1; i < c.counters.size(); ++i) arrive(recordWith(c.counters[i]));
    EXPECT_TRUE(update(1.5f));
    EXPECT_EQ(s.crankCount, c.crankCount);
    EXPECT_NEAR(s.speed, static_cast<float>(c.steps) * 0.80775f / 0.5f, 1e-3f);
    EXPECT_FALSE(update(1.51f));  // all of them were taken
}

INSTANTIATE_TEST_SUITE_P(Links, FoldedRecords,
                         ::testing::Values(FoldCase{"TildeWrapsAtSevenBits", 0, {120, 124, 0, 6}, 6, 14},
                                           FoldCase{"CommandBikeCountsUpOnly", 1, {250, 254, 2, 6}, 6, 12},
                                           FoldCase{"WirelessBikeBothWays", 2, {5, 2, 250}, 250, -11}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BikeUpdateTest, OneCallShowsEveryPressAndBeatSinceTheLastAndTheNewestValues) {
    identifyWirelessBike(1);
    ASSERT_TRUE(update(0.5f));
    // Map B: button0 is 1.6, button9 1.3, the beat 1.4; each for one record only.
    const Bytes first = {0, 0xAD, 0xFF, 10, 0x01, 0x00, 0x10, 0x00};
    const Bytes second = {0, 0xFD, 0xFF, 10, 0x02, 0x00, 0x20, 0x00};
    const Bytes third = {0, 0xE5, 0xFF, 10, 0x34, 0x02, 0xFF, 0x0F};
    arrive(first);
    arrive(second);
    arrive(third);
    ASSERT_TRUE(update(2.0f));
    EXPECT_EQ(s.button0, 1);
    EXPECT_EQ(s.button9, 1);
    EXPECT_EQ(s.button5, 0);
    EXPECT_EQ(s.pulseTime, 2.0f);  // the beat of the middle record
    EXPECT_GT(s.heartRate, 0.0f);
    EXPECT_EQ(s.analogInput, 0x234);  // the newest record's
    EXPECT_NEAR(s.voltage, 7.1355f, 1e-3f);

    arrive(sensorRecordWith(10));  // all released
    ASSERT_TRUE(update(2.1f));
    EXPECT_EQ(s.button0, 0);
    EXPECT_EQ(s.button9, 0);
}

// A restart asked for between two records of one call applies from the
// record after it: no step across the gap, none lost before it.
TEST_F(BikeUpdateTest, ACounterRestartBetweenRecordsOfOneCallAppliesFromTheLaterRecord) {
    identifyWirelessBike(1);
    ASSERT_TRUE(update(0.5f));
    ASSERT_NO_FATAL_FAILURE(rideOneStep());

    arrive(sensorRecordWith(26));
    restartCounterMemory();  // the port reopened, say
    arrive(sensorRecordWith(100));
    arrive(sensorRecordWith(108));
    update(2.0f);
    EXPECT_EQ(s.crankCount, 108);
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);  // seeded at 100: no step of 74 counts
    arrive(sensorRecordWith(116));
    update(2.5f);
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);
}

// Records of the shape the link had before the bike was identified anew are
// taken undecoded and change nothing.
TEST_F(BikeUpdateTest, RecordsOfAnEarlierShapeAreTakenAndChangeNothing) {
    identifyWirelessBike(1);
    ASSERT_TRUE(update(0.5f));
    arrive(sensorRecordWith(10, 0, 0xAD));  // button0 pressed
    ASSERT_TRUE(update(1.0f));
    ASSERT_EQ(s.button0, 1);
    arrive(sensorRecordWith(18));                // released, but 8 bytes
    bikeBleLink().identifyBike(kAddress, 2, 3);  // now a gyro bike: 3-byte records
    EXPECT_TRUE(update(1.5f));
    EXPECT_EQ(oldestPassedRecord(), nullptr);
    EXPECT_EQ(s.button0, 1);
    EXPECT_EQ(s.crankCount, 10);
}

// ---- while the bike is not connected ----

// No speed while the port is away, and the return value tells the host that
// the bike came and went.
TEST_F(BikeUpdateTest, AwayPortStopsTheSpeedAndTheCallsThatSeeItComeOrGoReturnTrue) {
    connectCommandBike();
    ASSERT_NO_FATAL_FAILURE(rideOneStep());

    readerFlags().suspendRequested.store(1);
    arrive(sensorRecordWith(26));  // read before the release: dropped
    EXPECT_TRUE(update(1.6f));
    EXPECT_EQ(s.connected, 0);
    EXPECT_EQ(s.speed, 0.0f);
    EXPECT_EQ(s.crankCount, 18);
    EXPECT_FALSE(update(1.7f));

    readerFlags().suspendRequested.store(0);
    EXPECT_TRUE(update(5.0f));
    EXPECT_EQ(s.connected, 1);
    arrive(sensorRecordWith(200));
    update(5.1f);
    EXPECT_EQ(s.speed, 0.0f);  // seeds as after a connection
    arrive(sensorRecordWith(208));
    update(5.6f);
    EXPECT_NEAR(s.speed, 12.924f, 1e-3f);
}

TEST_F(BikeUpdateTest, AWirelessBikeThatLeavesStopsTheSpeed) {
    identifyWirelessBike(1);
    ASSERT_TRUE(update(0.5f));
    ASSERT_NO_FATAL_FAILURE(rideOneStep());
    connectedBike().bikeReady.store(0);  // the link restarts
    EXPECT_TRUE(update(1.6f));
    EXPECT_EQ(s.connected, 0);
    EXPECT_EQ(s.speed, 0.0f);
}

// ---- cadence-byte speed ----

TEST_F(BikeUpdateTest, CadenceSpeedOfAWirelessBikeHoldsBetweenRecords) {
    connectedBike().lfid.set(0, 0x42);  // left from an earlier bike: the cadence byte gives the speed
    identifyWirelessBike(1);
    float t = 1.0f;
    update(t);
    // Records every 0.1 s at 60 rpm, frames every 20 ms between them.
    for (int record = 0; record < 10; ++record) {
        arrive(sensorRecordWith(static_cast<std::uint8_t>(record), 60));
        for (int frame = 0; frame < 5; ++frame) {
            t += 0.02f;
            update(t);
            ASSERT_FLOAT_EQ(s.speed, 6.462f) << "record " << record << ", frame " << frame;
        }
    }
}

// ---- pedalling backwards on the tilde bike ----

TEST_F(BikeUpdateTest, PedallingBackwardsOnTheTildeBikeStandsStillWithoutBursts) {
    connectTilde();
    std::uint8_t counter = 40;
    float t = 1.0f;
    arrive(tildeFrame(counter));
    update(t);
    // One count every 0.05 s with a frame between: 20 revolutions backwards,
    // far past the 64 counts the 7-bit rule can tell apart.
    auto step = [&](int by) {
        t += 0.025f;
        update(t);
        counter = static_cast<std::uint8_t>((counter + 128 + by) % 128);
        arrive(tildeFrame(counter));
        t += 0.025f;
        update(t);
    };
    for (int i = 0; i < 160; ++i) {
        step(-1);
        ASSERT_EQ(s.speed, 0.0f) << "backward count " << i;
    }
    // Forward again at the same pace: the usual speed from the first step.
    for (int i = 0; i < 8; ++i) {
        step(1);
        EXPECT_NEAR(s.speed, 0.80775f / 0.05f, 0.01f) << "forward count " << i;
    }
}

// ---- one view of readiness per call ----

TEST_F(BikeUpdateTest, ARecordCompletedDuringTheCallIsJudgedByTheCallsViewOfReadiness) {
    // The wireless link with a bike not yet identified; this frame's status
    // poll is due. While it goes out, the reader identifies the bike and
    // completes a record, as it may at any moment.
    bikeBleLink().bleState.store(Streaming);
    firmware.reprogramAllowed.store(0);
    recordHandOver().expectedLength.store(1);
    bikeBleLink().times.lastRecordTime.store(1.0f);
    kx::test::installRecorder();
    kx::test::afterSend() = [](const kx::test::SentMessage&) {
        if (connectedBike().bikeReady.load()) return;
        bikeBleLink().identifyBike(kAddress, 1, 3);
        const Bytes record = sensorRecordWith(10);
        std::memcpy(recordHandOver().sensorRecord, record.data(), record.size());
        completeSensorRecord(8);
        passCompleteRecord(counterMemoryRestarts());
    };
    EXPECT_TRUE(update(20.0f));
    kx::test::afterSend() = nullptr;
    dongleBgapi().output.store(nullptr);
    // Taken as not ready: dropped, not decoded as a bike of unknown type
    // (button map A, counter 255 - 10).
    EXPECT_EQ(s.connected, 0);
    EXPECT_EQ(s.crankCount, 0);
    EXPECT_EQ(plugin.ride.previousCount, -1);

    EXPECT_TRUE(update(20.02f));
    EXPECT_EQ(s.connected, 1);
    EXPECT_EQ(s.hardwareType, 1);
    arrive(sensorRecordWith(18));
    update(20.04f);
    EXPECT_EQ(s.crankCount, 18);
}

TEST_F(BikeUpdateTest, AnIdentityThatChangesUnderAReadyBikeIsCopiedToo) {
    // Ready with an identity the host has not seen: a type stored late (as a
    // weakly ordered processor may show it), or a bike identified again
    // between two calls without the host seeing it not ready.
    bikeBleLink().bleState.store(Streaming);
    recordHandOver().expectedLength.store(8);
    connectedBike().bikeReady.store(1);
    connectedBike().hardwareType.store(0);
    EXPECT_TRUE(update(1.0f));
    ASSERT_EQ(s.connected, 1);
    EXPECT_EQ(s.hardwareType, 0);

    connectedBike().hardwareType.store(1);
    connectedBike().firmwareVersion.store(4);
    connectedBike().bikeIdentity.copyFrom(kAddress);
    EXPECT_TRUE(update(1.02f));
    EXPECT_EQ(s.hardwareType, 1);
    EXPECT_EQ(s.firmwareVersion, 4);
    EXPECT_EQ(std::memcmp(s.identity, kAddress, 6), 0);
    EXPECT_FALSE(update(1.04f));  // nothing new since
}

}  // namespace
