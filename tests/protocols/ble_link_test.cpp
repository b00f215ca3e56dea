// The BLE link state machine, driven through the BGAPI receiver with the
// dongle's messages, and its per-frame calls.
#include "protocols/ble_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "link/reader_thread.h"
#include "protocols/bgapi_channel.h"
#include "protocols/bgapi_messages.h"
#include "protocols/ble_handlers.h"
#include "protocols/ble_scan_filter.h"
#include "protocols/ble_test_wire.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_update.h"
#include "ride/bike_commands.h"
#include "support/diagnostics_capture.h"

using namespace kx;
using namespace kx::test;

namespace {

const Bytes kBike = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
const Bytes kOtherBike = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const Bytes kUuidA(serviceUuidA, serviceUuidA + 16);
const Bytes kUuidB(serviceUuidB, serviceUuidB + 16);
const Bytes kUuidC(serviceUuidC, serviceUuidC + 16);
constexpr std::uint8_t kConnection = 2;

// Advertising data: flags, then a complete list of 128-bit service UUIDs.
Bytes advertising(const Bytes& uuid) { return Bytes{0x02, 0x01, 0x06, 0x11, 0x07} + uuid; }

const Bytes kDisconnect = {0x00, 0x01, 0x03, 0x00, 0x00};
const Bytes kEndProcedure = {0x00, 0x00, 0x06, 0x04};
const Bytes kSetMode = {0x00, 0x02, 0x06, 0x01, 0x00, 0x00};
const Bytes kStopSoftTimer = {0x00, 0x06, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kScanParameters = {0x00, 0x05, 0x06, 0x07, 0xC8, 0x00, 0xC8, 0x00, 0x01};
const Bytes kDiscover = {0x00, 0x01, 0x06, 0x02, 0x01};

Bytes connectDirect(const Bytes& address, std::uint8_t type) {
    return Bytes{0x00, 0x0F, 0x06, 0x03} + address +
           Bytes{type, 0x20, 0x00, 0x30, 0x00, 0x00, 0x01, 0x00, 0x00};
}
Bytes write(std::uint8_t connection, std::uint8_t handle, const Bytes& value) {
    return Bytes{0x00, static_cast<std::uint8_t>(4 + value.size()), 0x04, 0x05, connection, handle,
                 0x00, static_cast<std::uint8_t>(value.size())} +
           value;
}
Bytes readByHandle(std::uint8_t connection, std::uint8_t handle) {
    return {0x00, 0x03, 0x04, 0x04, connection, handle, 0x00};
}
Bytes lfidAnswer(std::uint8_t status, std::size_t dataLength = 22) {
    Bytes record = {0x00, status, 0x3B};
    for (std::size_t i = 0; i < dataLength; ++i) record.push_back(static_cast<std::uint8_t>(0xA0 + i));
    return record;
}

class BleLinkTest : public ::testing::Test {
protected:
    UpdateState& update = bikeUpdate();
    void SetUp() override {
        KXInit();
        bleReset();
        installRecorder();
        acceptedServices().serviceA.store(1);
        acceptedServices().serviceB.store(1);
        acceptedServices().serviceC.store(1);
        recordHandOver().expectedLength.store(1);  // as KXConnectBike leaves it for the dongle
        diagnostics.clear();
    }
    void TearDown() override {
        dongleBgapi().output.store(nullptr);
        KXInit();
    }

    // Sends `in` and returns what the link sent in answer.
    std::vector<Bytes> answer(const Bytes& in) {
        sentMessages().clear();
        EXPECT_TRUE(receive(in));
        return sentWire();
    }

    void startAndScan(const std::uint8_t* wanted = nullptr) {
        bleStartLink(wanted);
        for (const Bytes& r : {disconnectResponse(), endProcedureResponse(), setModeResponse(),
                               softTimerResponse(), scanParametersResponse()})
            receive(r);
    }

    // The whole bring-up up to Streaming, with the bike not yet identified.
    void connectToStreaming(std::uint8_t type, std::uint8_t version) {
        startAndScan();
        receive(scanResponse(0, kBike, 1, advertising(kUuidA)));
        receive(connectionStatus(kConnection, 0x05));
        receive(procedureCompleted(kConnection, 25));
        receive(attributeValue(kConnection, 21, {type, version}));
        receive(procedureCompleted(kConnection, 32));
        ASSERT_EQ(bikeBleLink().bleState.load(), Streaming);
    }

    void identified(std::uint8_t type, std::uint8_t version = 9) {
        connectToStreaming(type, version);
        receive(readByHandleResponse(kConnection));
        sentMessages().clear();
        diagnostics.clear();
    }

    DiagnosticsCapture diagnostics;
};

// ------------------------------------------------------------------ bring-up

TEST_F(BleLinkTest, StartChainSendsEachNextCommandWhateverTheResults) {
    bleStartLink(nullptr);
    EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
    EXPECT_EQ(sentWire(), std::vector<Bytes>{kDisconnect});

    const Bytes failed = u16(0x0181);
    struct Step {
        Bytes response;
        Bytes next;
    };
    const Step chain[] = {
        {response(3, 0, Bytes{0} + failed), kEndProcedure},
        {response(6, 4, failed), kSetMode},
        {response(6, 1, failed), kStopSoftTimer},
        {response(7, 1, failed), kScanParameters},
        {response(6, 7, failed), kDiscover},
    };
    for (const Step& s : chain) EXPECT_EQ(answer(s.response), std::vector<Bytes>{s.next});
    EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
}

TEST_F(BleLinkTest, ClosingChainStopsTheDongleAndEndsIdle) {
    connectToStreaming(1, 3);
    sentMessages().clear();
    bleClose();
    EXPECT_EQ(bikeBleLink().bleState.load(), Closing);
    EXPECT_EQ(sentWire(), std::vector<Bytes>{kDisconnect});
    EXPECT_EQ(answer(disconnected(kConnection)), std::vector<Bytes>{});
    EXPECT_EQ(bikeBleLink().bleState.load(), Closing);
    EXPECT_EQ(answer(disconnectResponse()), std::vector<Bytes>{kEndProcedure});
    EXPECT_EQ(answer(endProcedureResponse()), std::vector<Bytes>{kSetMode});
    EXPECT_EQ(answer(setModeResponse()), std::vector<Bytes>{kStopSoftTimer});
    EXPECT_EQ(answer(softTimerResponse()), std::vector<Bytes>{});
    EXPECT_EQ(bikeBleLink().bleState.load(), Idle);
}

TEST_F(BleLinkTest, ChainResponsesAreIgnoredOutsideStartingAndClosing) {
    for (BleState s : {Idle, Connecting, Streaming, Updating}) {
        SCOPED_TRACE(s);
        bikeBleLink().bleState.store(s);
        for (const Bytes& r : {disconnectResponse(), endProcedureResponse(), setModeResponse(),
                               softTimerResponse(), scanParametersResponse()})
            EXPECT_EQ(answer(r), std::vector<Bytes>{});
        EXPECT_EQ(bikeBleLink().bleState.load(), s);
    }
}

TEST_F(BleLinkTest, BringUpConnectsSwitchesNotificationsOnAndReadsTheInfo) {
    startAndScan();
    EXPECT_EQ(answer(scanResponse(0, kBike, 1, advertising(kUuidA))),
              std::vector<Bytes>{connectDirect(kBike, 1)});
    EXPECT_EQ(bikeBleLink().bleState.load(), Connecting);
    EXPECT_EQ(Bytes(bikeBleLink().targetAddress.bytes, bikeBleLink().targetAddress.bytes + 6), kBike);

    EXPECT_EQ(answer(connectionStatus(kConnection, 0x01)), std::vector<Bytes>{});  // not completed yet
    EXPECT_EQ(answer(connectionStatus(kConnection, 0x05)),
              std::vector<Bytes>{write(kConnection, 25, {1, 0})});
    EXPECT_EQ(bikeBleLink().connectionHandle.load(), kConnection);
    EXPECT_EQ(answer(procedureCompleted(kConnection, 25)), std::vector<Bytes>{readByHandle(kConnection, 21)});
    EXPECT_EQ(answer(readByHandleResponse(kConnection)), std::vector<Bytes>{});  // ignored while Connecting
    EXPECT_EQ(answer(attributeValue(kConnection, 21, {3, 7})),
              std::vector<Bytes>{write(kConnection, 32, {1, 0})});
    EXPECT_EQ(answer(procedureCompleted(kConnection, 32)), std::vector<Bytes>{readByHandle(kConnection, 32)});
    EXPECT_EQ(bikeBleLink().bleState.load(), Streaming);
    EXPECT_EQ(connectedBike().bikeReady.load(), 0);

    EXPECT_EQ(answer(readByHandleResponse(kConnection)), std::vector<Bytes>{});
    EXPECT_EQ(bikeBleLink().bleState.load(), Streaming);
    EXPECT_EQ(connectedBike().hardwareType.load(), 3);
    EXPECT_EQ(connectedBike().firmwareVersion.load(), 7);
    EXPECT_EQ(Bytes(connectedBike().bikeIdentity.bytes, connectedBike().bikeIdentity.bytes + 6), kBike);
    EXPECT_EQ(connectedBike().bikeReady.load(), 1);  // no built-in image for it
}

TEST_F(BleLinkTest, IdentificationSetsTheRecordLengthAndBikeFlagsByType) {
    struct Case {
        std::uint8_t type;
        std::int32_t length;
        bool gyro;
        bool typeThree;
    };
    for (const Case& c : {Case{1, 8, false, false}, Case{2, 3, true, false}, Case{3, 8, false, true}}) {
        SCOPED_TRACE(c.type);
        bleReset();
        installRecorder();
        bikeBleLink().times.linkStartTime.store(5.0f);
        update.updatePending.store(1);
        identified(c.type);
        EXPECT_EQ(recordHandOver().expectedLength.load(), c.length);
        EXPECT_EQ(connectedBike().gyroBike.load(), c.gyro);
        EXPECT_EQ(connectedBike().typeThreeBike.load(), c.typeThree);
        EXPECT_EQ(connectedBike().hardwareType.load(), c.type);
        EXPECT_EQ(bikeBleLink().times.linkStartTime.load(), 0.0f);  // bring-up limit off
        EXPECT_EQ(update.updatePending.load(), 0);
    }
}

TEST_F(BleLinkTest, ShortInfoValueLeavesTheMissingBytesZero) {
    startAndScan();
    receive(scanResponse(0, kBike, 0, advertising(kUuidA)));
    receive(connectionStatus(kConnection, 0x05));
    // The last info byte arrived earlier in a longer message; it must not be taken.
    receive(attributeValue(kConnection, 99, {0x44, 0x55, 0x66}));
    receive(attributeValue(kConnection, 21, {2}));
    receive(procedureCompleted(kConnection, 32));
    receive(readByHandleResponse(kConnection));
    EXPECT_EQ(connectedBike().hardwareType.load(), 2);
    EXPECT_EQ(connectedBike().firmwareVersion.load(), 0);
}

// ------------------------------------------------------------------ scan filter

TEST_F(BleLinkTest, ScanFilterAcceptsOnlyConnectableAdvertisementsOfAcceptedServices) {
    struct Case {
        const char* name;
        std::uint8_t packetType;
        std::uint8_t a, b, c;
        Bytes sender;
        Bytes data;
        bool accepted;
    };
    const Bytes twoUuids = Bytes{0x21, 0x06} + Bytes(16, 0x42) + kUuidC;
    const Case cases[] = {
        {"service A accepted", 0, 1, 0, 0, kBike, advertising(kUuidA), true},
        {"service A not accepted", 0, 0, 1, 1, kBike, advertising(kUuidA), false},
        {"service B", 0, 0, 1, 0, kBike, advertising(kUuidB), true},
        {"incomplete list (type 6)", 0, 0, 1, 0, kBike, Bytes{0x11, 0x06} + kUuidB, true},
        {"scan response packet", 4, 1, 1, 1, kBike, advertising(kUuidA), false},
        {"directed advertisement", 1, 1, 1, 1, kBike, advertising(kUuidA), false},
        {"second UUID of the list", 0, 0, 0, 1, kBike, twoUuids, true},
        {"second UUID, C not accepted", 0, 1, 1, 0, kBike, twoUuids, false},
        {"UUID in another structure type", 0, 1, 1, 1, kBike, Bytes{0x11, 0xFF} + kUuidA, false},
        {"zero-length structures advance by one", 0, 1, 0, 0, kBike, Bytes{0, 0, 0} + advertising(kUuidA),
         true},
        {"no UUID", 0, 1, 1, 1, kBike, {0x02, 0x01, 0x06}, false},
        {"empty data", 0, 1, 1, 1, kBike, {}, false},
        // Malformed data must be walked without reading past it.
        {"UUID cut short by the data's end", 0, 1, 1, 1, kBike,
         Bytes{0x11, 0x07} + Bytes(kUuidA.begin(), kUuidA.begin() + 15), false},
        {"structure length past the end", 0, 1, 1, 1, kBike, Bytes{0xF0, 0x07} + kUuidA, true},
        {"lone length byte at the end", 0, 1, 1, 1, kBike, {0x02, 0x01, 0x06, 0x05}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acceptedServices().serviceA.store(c.a);
        acceptedServices().serviceB.store(c.b);
        acceptedServices().serviceC.store(c.c);
        startAndScan();
        const auto sent = answer(scanResponse(c.packetType, c.sender, 0, c.data));
        EXPECT_EQ(bikeBleLink().bleState.load(), c.accepted ? Connecting : Starting);
        EXPECT_EQ(sent.size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(BleLinkTest, AdvertisingDataIsNeverReadBeyondTheBytesThatArrived) {
    // The data array claims 40 bytes but the message ends after 18 of them.
    // The stale bytes of an earlier, longer message behind them would
    // complete service A's UUID.
    startAndScan();
    receive(
        event(0, 1, array(Bytes(12, 0) + kUuidA + Bytes(30, 0))));  // puts the UUID where the cut one lies
    Bytes cut = scanResponse(0, kBike, 0, Bytes{0x11, 0x07} + kUuidA);
    cut[1] = static_cast<std::uint8_t>(11 + 2 + 15);  // header length: the last UUID byte is missing
    cut[4 + 10] = 40;                                 // the array's length byte claims more
    cut.resize(4 + 11 + 2 + 15);
    EXPECT_EQ(answer(cut), std::vector<Bytes>{});
    EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
}

TEST(BleScanFilter, MalformedDataIsWalkedWithinItsLength) {
    acceptedServices().serviceA.store(1);
    // Each buffer is exactly as long as the data, so a sanitizer build
    // catches any read past it; the buffers are cut from one that would be
    // accepted if the walk went further.
    const Bytes whole = Bytes{0x02, 0x01, 0x06, 0x11, 0x07} + kUuidA;
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + length);
        EXPECT_FALSE(advertisesAcceptedService(cut.data(), static_cast<std::uint32_t>(cut.size())));
    }
    EXPECT_TRUE(advertisesAcceptedService(whole.data(), static_cast<std::uint32_t>(whole.size())));
    acceptedServices().serviceA.store(0);
}

TEST_F(BleLinkTest, ScanTakesOnlyTheTargetAndOnlyTheFirstAcceptedBike) {
    startAndScan(kBike.data());
    EXPECT_EQ(answer(scanResponse(0, kOtherBike, 0, advertising(kUuidA))), std::vector<Bytes>{});
    EXPECT_EQ(answer(scanResponse(0, kBike, 0, advertising(kUuidA))),
              std::vector<Bytes>{connectDirect(kBike, 0)});
    EXPECT_EQ(answer(scanResponse(0, kBike, 0, advertising(kUuidA))), std::vector<Bytes>{});  // Connecting
}

TEST_F(BleLinkTest, StartLinkTakesANamedAddressAsTheTargetAndResetsTheBike) {
    const Bytes zero(6, 0);
    struct Case {
        const char* name;
        const std::uint8_t* address;
        Bytes target;
    };
    for (const Case& c : {Case{"null", nullptr, zero}, Case{"all zero", zero.data(), zero},
                          Case{"a bike", kBike.data(), kBike}}) {
        SCOPED_TRACE(c.name);
        bikeBleLink().targetAddress.copyFrom(kOtherBike.data());
        bikeBleLink().times.currentTime.store(42.0f);
        connectedBike().bikeReady.store(1);
        update.updatePending.store(1);
        update.updateStep.store(BlockSent);
        bikeBleLink().connectionHandle.store(4);
        sentMessages().clear();
        bleStartLink(c.address);
        EXPECT_EQ(Bytes(bikeBleLink().targetAddress.bytes, bikeBleLink().targetAddress.bytes + 6), c.target);
        EXPECT_EQ(bikeBleLink().times.linkStartTime.load(), 42.0f);
        EXPECT_EQ(connectedBike().bikeReady.load(), 0);
        EXPECT_EQ(update.updatePending.load(), 0);
        EXPECT_EQ(update.updateStep.load(), NoUpdate);
        EXPECT_EQ(bikeBleLink().connectionHandle.load(), kNoConnection);
        EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
        EXPECT_EQ(sentWire(), std::vector<Bytes>{kDisconnect});
    }
}

// ------------------------------------------------------------------ streaming

TEST_F(BleLinkTest, SensorNotificationsBecomeRecordsOnlyAtTheExpectedLength) {
    const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
    startAndScan();
    receive(scanResponse(0, kBike, 0, advertising(kUuidA)));
    receive(connectionStatus(kConnection, 0x05));
    receive(attributeValue(kConnection, 24, eight));
    EXPECT_EQ(diagnostics.text(), "");  // Connecting: ignored silently
    receive(attributeValue(kConnection, 21, {2, 4}));
    receive(procedureCompleted(kConnection, 32));

    receive(attributeValue(kConnection, 24, eight));  // before identification
    EXPECT_EQ(diagnostics.text(), "Z1! 8 1\n");
    receive(readByHandleResponse(kConnection));
    diagnostics.clear();
    receive(attributeValue(kConnection, 24, eight));  // a gyro bike sends 3 bytes
    EXPECT_EQ(diagnostics.text(), "Z1! 8 3\n");
    EXPECT_EQ(recordHandOver().recordLength.load(), 0);

    bikeBleLink().times.currentTime.store(12.5f);
    receive(attributeValue(kConnection, 24, {9, 8, 7}));
    EXPECT_EQ(recordHandOver().recordLength.load(), 3);
    EXPECT_EQ(Bytes(recordHandOver().sensorRecord, recordHandOver().sensorRecord + 3), (Bytes{9, 8, 7}));
    EXPECT_EQ(bikeBleLink().times.lastRecordTime.load(), 12.5f);
}

TEST_F(BleLinkTest, ResponseRecordsStoreTheLfidOnlyWhenWholeAndSuccessful) {
    struct Case {
        const char* name;
        Bytes record;
        bool stored;
        std::int32_t status;
    };
    Bytes countTooHigh = lfidAnswer(0);
    countTooHigh[0] = 25;
    const Case cases[] = {
        {"success", lfidAnswer(0), true, 0},
        {"failure status", lfidAnswer(1), false, 1},
        {"count not below the length", countTooHigh, false, 77},
        {"LFID cut short", lfidAnswer(0, 21), false, 0},
        {"answer to another code", Bytes{0, 0, 0x39} + Bytes(22, 1), false, 0},
        {"no status byte", {0x00}, false, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectedBike().lfid.clear();
        bikeBleLink().responseStatus.store(77);
        diagnostics.clear();
        identified(3);
        receive(attributeValue(kConnection, 31, c.record));
        EXPECT_EQ(bikeBleLink().responseStatus.load(), c.status);
        EXPECT_EQ(lfidPresent(), c.stored);
        EXPECT_EQ(diagnostics.text(), c.stored ? "Set lfid\n" : "");
        if (c.stored) {
            const LfidRecord* record = KXGetLFID();
            EXPECT_EQ(record->bytes[0], 0xA0);
            EXPECT_EQ(record->bytes[15], 0xAF);
            EXPECT_EQ(record->word, 0xB3B2B1B0u);
            EXPECT_EQ(record->halfWord, 0xB5B4);
        }
    }
}

TEST_F(BleLinkTest, DisconnectionEndsTheLinkOnlyOnceABikeWasAccepted) {
    struct Case {
        BleState before;
        BleState after;
    };
    for (const Case& c : {Case{Idle, Idle}, Case{Starting, Starting}, Case{Connecting, Idle},
                          Case{Streaming, Idle}, Case{Updating, Idle}, Case{Closing, Closing}}) {
        SCOPED_TRACE(c.before);
        bikeBleLink().bleState.store(c.before);
        EXPECT_EQ(answer(disconnected(kConnection)), std::vector<Bytes>{});
        EXPECT_EQ(bikeBleLink().bleState.load(), c.after);
    }
}

TEST_F(BleLinkTest, ConnectionStatusEndsStreamingOnlyWhenNotConnected) {
    identified(1);
    receive(connectionStatus(kConnection, 0x01));
    EXPECT_EQ(bikeBleLink().bleState.load(), Streaming);
    receive(connectionStatus(kConnection, 0x00));
    EXPECT_EQ(bikeBleLink().bleState.load(), Idle);
}

TEST_F(BleLinkTest, AConnectionThatComesUpWhileTheLinkRestartsIsDropped) {
    // A connect sent before the restart completes while the new scan runs.
    startAndScan();
    EXPECT_EQ(answer(connectionStatus(kConnection, 0x01)), std::vector<Bytes>{});  // not completed yet
    EXPECT_EQ(answer(connectionStatus(kConnection, 0x05)),
              (std::vector<Bytes>{Bytes{0x00, 0x01, 0x03, 0x00, kConnection}}));
    EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
    // Its bike advertises again once disconnected, and the scan takes it.
    EXPECT_EQ(answer(scanResponse(0, kBike, 1, advertising(kUuidA))),
              std::vector<Bytes>{connectDirect(kBike, 1)});
}

TEST_F(BleLinkTest, ShortEventsAreIgnored) {
    connectToStreaming(1, 3);
    // A disconnection and a status one byte short of their fixed parts.
    Bytes shortDisconnected = event(3, 4, {kConnection, 0x13});
    Bytes shortStatus = connectionStatus(kConnection, 0x00);
    shortStatus[1] = 15;
    shortStatus.pop_back();
    receive(shortDisconnected);
    receive(shortStatus);
    EXPECT_EQ(bikeBleLink().bleState.load(), Streaming);
}

// ------------------------------------------------------------------ dongle's own attribute

TEST_F(BleLinkTest, RemoteWriteOfTheDonglesAttribute17RebootsItOnlyFromTheLinksConnection) {
    const Bytes reset = {0x00, 0x01, 0x00, 0x00, 0x01};
    identified(1);
    EXPECT_EQ(answer(localAttributeWritten(kConnection, 17)), std::vector<Bytes>{reset});
    EXPECT_EQ(answer(localAttributeWritten(kConnection + 1, 17)), std::vector<Bytes>{});  // someone else
    EXPECT_EQ(answer(localAttributeWritten(kConnection, 18)), std::vector<Bytes>{});
    bikeBleLink().connectionHandle.store(kNoConnection);
    EXPECT_EQ(answer(localAttributeWritten(kNoConnection, 17)), std::vector<Bytes>{});
}

// ------------------------------------------------------------------ per-frame calls

TEST_F(BleLinkTest, SuperviseRestartsAnIdleLinkAndAStalledBringUpWithTheLastBike) {
    connectedBike().bikeIdentity.copyFrom(kBike.data());
    bikeBleLink().bleState.store(Idle);
    bleSupervise(false);
    EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
    EXPECT_EQ(Bytes(bikeBleLink().targetAddress.bytes, bikeBleLink().targetAddress.bytes + 6), kBike);
    EXPECT_EQ(sentWire(), std::vector<Bytes>{kDisconnect});

    struct Case {
        float start, now;
        bool restarts;
    };
    for (const Case& c :
         {Case{100.0f, 1000.0f, false}, Case{100.0f, 1000.5f, true}, Case{0.0f, 5000.0f, false}}) {
        SCOPED_TRACE(c.now);
        bikeBleLink().bleState.store(Connecting);
        bikeBleLink().times.linkStartTime.store(c.start);
        bikeBleLink().times.currentTime.store(c.now);
        bgapiForgetUnanswered();  // every command answered: only the bring-up limit can act
        sentMessages().clear();
        bleSupervise(false);
        EXPECT_EQ(bikeBleLink().bleState.load(), c.restarts ? Starting : Connecting);
        EXPECT_EQ(sentMessages().size(), c.restarts ? 1u : 0u);
    }
}

// ------------------------------------------------------------------ answer watchdog

// The host's frames as KXUpdateBike runs the link's part of them, and a dongle
// that answers each command `latency` seconds of host time after it was sent
// (never, when negative). Answers arrive between frames.
class AnsweringDongle {
public:
    explicit AnsweringDongle(double latency) : latency_(latency) {}

    // One frame at host time `t` (computed in double, as a host's clock would
    // be, then handed over as a float).
    void frame(double t, bool portAway = false) {
        takeNewCommands(lastFrame_);
        for (std::size_t i = 0; i < due_.size();) {
            if (due_[i].first <= t) {
                EXPECT_TRUE(receive(due_[i].second));
                due_.erase(due_.begin() + static_cast<std::ptrdiff_t>(i));
                takeNewCommands(t);  // the chain's next command goes out now
            } else {
                ++i;
            }
        }
        bleSupervise(portAway);
        blePoll(static_cast<float>(t), portAway);
        takeNewCommands(t);
        lastFrame_ = t;
    }
    // Host times at which the link sent connection_disconnect.
    const std::vector<double>& disconnects() const { return disconnects_; }

private:
    void takeNewCommands(double t) {
        const std::vector<Bytes> wire = sentWire();
        for (; seen_ < wire.size(); ++seen_) {
            const Bytes& m = wire[seen_];
            if (m == kDisconnect) disconnects_.push_back(t);
            if (latency_ >= 0 && m[0] == 0x00) due_.emplace_back(t + latency_, response(m[2], m[3], u16(0)));
        }
    }

    double latency_;
    double lastFrame_ = 0.0;
    std::size_t seen_ = 0;
    std::vector<std::pair<double, Bytes>> due_;
    std::vector<double> disconnects_;
};

TEST_F(BleLinkTest, SilentDongleIsRestartedAtMostOncePerThreeSeconds) {
    // Started at connect, before the first frame (the link's clock still 0);
    // the host's clock then starts at 1000 s.
    bleStartLink(nullptr);
    AnsweringDongle dongle(-1.0);
    for (int n = 0; n <= 600; ++n) dongle.frame(1000.0 + n / 60.0);
    const std::vector<double>& sent = dongle.disconnects();
    ASSERT_EQ(sent.size(), 4u) << "the start and three restarts in 10 s";
    EXPECT_EQ(sent[0], 0.0);
    EXPECT_GT(sent[1], 1003.0);
    EXPECT_LT(sent[1], 1003.1);
    for (std::size_t i = 2; i < sent.size(); ++i) {
        EXPECT_GT(sent[i] - sent[i - 1], 3.0) << i;
        EXPECT_LT(sent[i] - sent[i - 1], 3.1) << i;
    }
    EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
}

TEST_F(BleLinkTest, SlowAnswersNeverRestartTheBringUp) {
    struct Case {
        double latency;
        double clockStart;  // host time of the first frame
        double fps;
    } const cases[] = {
        {0.04, 1000.0, 60.0}, {0.1, 1000.0, 60.0}, {0.5, 1000.0, 60.0},  {0.5, 1000.0, 144.0},
        {0.5, 0.02, 20.0},    {2.5, 1000.0, 60.0}, {0.5, 50000.0, 90.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "latency " << c.latency << " clock " << c.clockStart << " fps " << c.fps);
        SetUp();
        bleStartLink(nullptr);
        AnsweringDongle dongle(c.latency);
        // The whole chain and 10 s of scanning after it.
        for (int n = 0; n <= static_cast<int>((6 * c.latency + 10.0) * c.fps); ++n)
            dongle.frame(c.clockStart + n / c.fps);
        EXPECT_EQ(dongle.disconnects().size(), 1u);
        const std::vector<Bytes> wire = sentWire();
        EXPECT_EQ(std::count(wire.begin(), wire.end(), kDiscover), 1) << "the chain ran to its end once";
        EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
    }
}

// A bring-up command whose answer never comes (lost to a receiver that took
// the middle of a message for a header) restarts the bring-up 3 s after the
// last answer, with the receiver back at a header; a streaming link or a port
// away never trips it.
TEST_F(BleLinkTest, BringUpCommandLeftUnansweredRestartsTheLinkAfterThreeSeconds) {
    AnsweringDongle frames(-1.0);  // answers are fed by hand here
    frames.frame(10.0);
    connectedBike().bikeIdentity.copyFrom(kBike.data());
    bleStartLink(kBike.data());
    frames.frame(10.0);
    frames.frame(12.9);
    EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
    // The answers stop after the first: the receiver took stray bytes for
    // the header of a long attribute value, which swallows what follows.
    receive(disconnectResponse());
    for (std::uint8_t b : Bytes{0x80, 0x20, 0x04, 0x05}) EXPECT_TRUE(bgapiReceiveByte(b));
    frames.frame(13.0);
    sentMessages().clear();
    // Each frame judges on the time of the one before.
    for (double t : {15.9, 16.0, 16.05}) frames.frame(t);
    EXPECT_TRUE(sentMessages().empty());  // the answer came 3 s ago
    frames.frame(16.1);
    EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
    EXPECT_EQ(sentWire(), std::vector<Bytes>{kDisconnect});
    EXPECT_EQ(Bytes(bikeBleLink().targetAddress.bytes, bikeBleLink().targetAddress.bytes + 6), kBike);
    // The receiver starts at a header again: the restart's chain goes on.
    EXPECT_EQ(answer(disconnectResponse()), std::vector<Bytes>{kEndProcedure});
    // A response to a command never sent (system_reset's, read from the middle
    // of another message) answers nothing: the end of procedure still waits.
    frames.frame(16.2);
    EXPECT_TRUE(receive({0x00, 0x00, 0x00, 0x00}));
    sentMessages().clear();
    for (double t : {19.1, 19.2, 19.25}) frames.frame(t);
    EXPECT_TRUE(sentMessages().empty());
    frames.frame(19.3);
    EXPECT_EQ(sentWire(), std::vector<Bytes>{kDisconnect});

    struct Case {
        const char* name;
        BleState state;
        bool portAway;
    };
    for (const Case& c : {Case{"streaming", Streaming, false}, Case{"port away", Starting, true}}) {
        SCOPED_TRACE(c.name);
        bikeBleLink().bleState.store(c.state);
        bgapiSend(kCommandConnectionGetStatus, kConnection);
        frames.frame(20.0, c.portAway);
        sentMessages().clear();
        for (double t = 20.0; t < 30.0; t += 0.5) frames.frame(t, c.portAway);
        EXPECT_TRUE(sentMessages().empty());
        EXPECT_EQ(bikeBleLink().bleState.load(), c.state);
        bgapiForgetUnanswered();
    }
}

TEST_F(BleLinkTest, StatusPollEvery15SecondsWithoutRecords) {
    const Bytes poll = {0x00, 0x01, 0x03, 0x07, kConnection};
    identified(1);
    blePoll(100.0f, readerFlags().suspended.load());
    EXPECT_TRUE(sentMessages().empty());  // no record yet: no poll
    bikeBleLink().times.lastRecordTime.store(100.0f);
    blePoll(115.0f, readerFlags().suspended.load());
    EXPECT_TRUE(sentMessages().empty());
    blePoll(115.5f, readerFlags().suspended.load());
    EXPECT_EQ(sentWire(), std::vector<Bytes>{poll});
    blePoll(130.0f, readerFlags().suspended.load());
    EXPECT_EQ(sentMessages().size(), 1u);
    blePoll(131.0f, readerFlags().suspended.load());
    EXPECT_EQ(sentMessages().size(), 2u);

    // In background, or not Streaming, the time moves on but nothing goes out.
    readerFlags().suspended.store(1);
    blePoll(147.0f, readerFlags().suspended.load());
    readerFlags().suspended.store(0);
    bikeBleLink().bleState.store(Connecting);
    blePoll(163.0f, readerFlags().suspended.load());
    EXPECT_EQ(sentMessages().size(), 2u);
    EXPECT_EQ(bikeBleLink().times.lastRecordTime.load(), 163.0f);
}

TEST_F(BleLinkTest, LfidRequestedEvery10SecondsFromATypeThreeBikeUntilStored) {
    const Bytes request = {0x00, 0x05, 0x04, 0x05, kNoConnection, 0x11, 0x00, 0x01, 0x3B};
    connectedBike().typeThreeBike.store(1);
    bikeBleLink().bleState.store(Starting);  // asked whatever the link state and connection
    blePoll(10.5f, readerFlags().suspended.load());
    EXPECT_EQ(sentWire(), std::vector<Bytes>{request});
    blePoll(20.0f, readerFlags().suspended.load());
    EXPECT_EQ(sentMessages().size(), 1u);
    blePoll(20.6f, readerFlags().suspended.load());
    EXPECT_EQ(sentMessages().size(), 2u);
    connectedBike().lfid.set(0, 1);
    blePoll(40.0f, readerFlags().suspended.load());
    EXPECT_EQ(sentMessages().size(), 2u);
    connectedBike().lfid.clear();
    connectedBike().typeThreeBike.store(0);
    blePoll(60.0f, readerFlags().suspended.load());
    EXPECT_EQ(sentMessages().size(), 2u);
}

TEST_F(BleLinkTest, CloseDisconnectsOnlyAnActiveLink) {
    for (BleState s : {Idle, Closing}) {
        bikeBleLink().bleState.store(s);
        bleClose();
        EXPECT_EQ(bikeBleLink().bleState.load(), s);
    }
    EXPECT_TRUE(sentMessages().empty());
    for (BleState s : {Starting, Connecting, Streaming, Updating}) {
        SCOPED_TRACE(s);
        sentMessages().clear();
        bikeBleLink().bleState.store(s);
        bleClose();
        EXPECT_EQ(bikeBleLink().bleState.load(), Closing);
        EXPECT_EQ(sentWire(), std::vector<Bytes>{kDisconnect});
    }
}

TEST_F(BleLinkTest, BikeCommandIsAWriteToHandle17OnTheConnection) {
    resetBikeCommands();
    identified(3);
    KXSetResistance(12);
    KXWearingHeadset(2);
    EXPECT_EQ(sentWire(), (std::vector<Bytes>{write(kConnection, 17, {0x39, 0x0C}),
                                              write(kConnection, 17, {0x3A, 0x01})}));
}

// Until a bike streams identified as type 3, a command is held (never sent to
// no connection, nor to the bike known before a disconnection), then goes out
// once; asked again meanwhile it sends nothing extra.
TEST_F(BleLinkTest, CommandsAskedBeforeTheBikeIsIdentifiedAreHeldAndSentOnce) {
    struct Case {
        const char* name;
        std::function<void()> before;  // the link when the commands are asked for
    };
    const Case cases[] = {
        {"Starting", [] { bleStartLink(nullptr); }},
        {"StreamingNotYetIdentified", [this] { connectToStreaming(3, 9); }},
        {"AfterADisconnection",
         [this] {
             identified(3);
             receive(disconnected(kConnection));
         }},
    };
    const auto commandWrites = [] {
        std::vector<Bytes> writes;
        for (const Bytes& w : sentWire())
            if (w.size() == 10 && w[5] == kCommandHandle && (w[8] == kResistanceCode || w[8] == kHeadsetCode))
                writes.push_back(w);
        return writes;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetBikeCommands();
        bleReset();
        c.before();
        sentMessages().clear();
        KXSetResistance(14);
        KXWearingHeadset(1);
        sendHeldCommands();
        EXPECT_TRUE(commandWrites().empty());

        if (bikeBleLink().bleState.load() != Streaming) connectToStreaming(3, 9);
        KXSetResistance(14);  // still held: nothing extra
        sendHeldCommands();
        EXPECT_TRUE(commandWrites().empty());
        receive(readByHandleResponse(kConnection));  // identified
        sendHeldCommands();
        sendHeldCommands();
        KXSetResistance(14);  // sent: a repetition
        EXPECT_EQ(commandWrites(), (std::vector<Bytes>{write(kConnection, 17, {0x39, 14}),
                                                       write(kConnection, 17, {0x3A, 0x01})}));
    }
}

// ------------------------------------------------------------------ one object per connection

// A second link (another connection through the same dongle) starts in the
// load-time state and keeps its own state, handle and times: what happens on
// its connection leaves the bike's link as it was.
TEST_F(BleLinkTest, EachLinkKeepsItsOwnStateHandleAndTimes) {
    identified(1, 3);
    BleLink other;
    EXPECT_EQ(other.bleState.load(), Idle);
    EXPECT_EQ(other.connectionHandle.load(), kNoConnection);
    EXPECT_TRUE(other.targetAddress.allZero());

    constexpr std::uint8_t kOtherConnection = 5;
    other.bleState.store(Streaming);
    other.connectionHandle.store(kOtherConnection);
    other.poll(30.0f, false);
    const Bytes gone = {kOtherConnection, 0x13, 0x02};
    other.onConnectionDisconnected(BgapiPayload(gone.data(), static_cast<std::uint8_t>(gone.size())));

    EXPECT_EQ(other.bleState.load(), Idle);
    EXPECT_EQ(other.times.currentTime.load(), 30.0f);
    EXPECT_EQ(bikeBleLink().bleState.load(), Streaming);
    EXPECT_EQ(bikeBleLink().connectionHandle.load(), kConnection);
    EXPECT_EQ(bikeBleLink().times.currentTime.load(), 0.0f);
    EXPECT_EQ(connectedBike().bikeReady.load(), 1);
}

// Messages about a connection go to the link holding it; with the bike's link
// the only one, so do those about a connection nobody holds.
TEST_F(BleLinkTest, ConnectionEventsReachTheLinkHoldingTheConnection) {
    identified(1, 3);
    EXPECT_EQ(&bleLinkWithConnection(kConnection), &bikeBleLink());
    EXPECT_EQ(&bleLinkWithConnection(kNoConnection), &bikeBleLink());
    receive(disconnected(kConnection + 1));
    EXPECT_EQ(bikeBleLink().bleState.load(), Idle);
}

}  // namespace
