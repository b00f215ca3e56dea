// Firmware update over the air: image choice, start and stall rules, and the
// transfer's step machine against a simulated bike loader.
#include "protocols/firmware_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "protocols/bgapi_channel.h"
#include "protocols/ble_link.h"
#include "protocols/ble_test_wire.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_images.h"
#include "ride/bike_commands.h"
#include "support/diagnostics_capture.h"

using namespace kx;
using namespace kx::test;

namespace {

constexpr std::uint8_t kConnection = 2;

// Test images of the built-in sizes, and a test unlock value.
Bytes testImage(int n, std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + n * 31 + (i >> 8));
    return b;
}
const Bytes image1 = testImage(1, 6144), image2 = testImage(2, 8192), image3 = testImage(3, 6144),
            image4 = testImage(4, 8192);
const BuiltInFirmware testFirmware = {
    {{image1.data(), 6144}, {image2.data(), 8192}, {image3.data(), 6144}, {image4.data(), 8192}},
    {0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77}};

// ------------------------------------------------------------------ simulated loader

// Answers each write as a bike's loader does: a status record for the
// after-start, block and page codes, and an acknowledgement of every write.
struct Loader {
    std::deque<Bytes> pending;  // messages from the dongle not yet received
    std::uint8_t startStatus = 0;
    int refuseBlock = -1;  // this block's code is answered with status 1 ...
    int refusals = 0;      // ... this many times
    bool ackBeforeStatus = false;
    int stopAckingAtBlock = -1;
    bool ackStartInsideTheSend = false;  // the reader handles it before the host's send returns
    int lastBlock = -1;
    bool stopped = false;

    std::vector<int> blocksSent;
    std::vector<std::uint8_t> codes;  // codes in order
    Bytes received;                   // the image as assembled from the blocks

    void onWrite(const Bytes& wire) {
        const std::uint16_t handle = static_cast<std::uint16_t>(wire[5] | (wire[6] << 8));
        const Bytes value(wire.begin() + 8, wire.end());
        if (handle == kFirmwareDataHandle && value.size() == 20 && value[1] == 0xAA) {
            lastBlock = value[2] | (value[3] << 8);
            blocksSent.push_back(lastBlock);
            if (received.size() < static_cast<std::size_t>(lastBlock + 1) * 16)
                received.resize(static_cast<std::size_t>(lastBlock + 1) * 16);
            std::copy(value.begin() + 4, value.end(), received.begin() + lastBlock * 16);
            if (lastBlock == stopAckingAtBlock) stopped = true;
        } else if (handle == kCommandHandle && value.size() == 1) {
            codes.push_back(value[0]);
        }
        if (stopped) return;
        const Bytes ack = procedureCompleted(kConnection, handle);
        if (handle == kFirmwareDataHandle && ackStartInsideTheSend && value.size() == 11) {
            receive(ack);
            return;
        }
        std::uint8_t status = 0;
        bool answers = false;
        if (handle == kCommandHandle && value.size() == 1) {
            answers = value[0] == 0x32 || value[0] == 0xF3 || value[0] == 0xF8;
            if (value[0] == 0x32) status = startStatus;
            if (value[0] != 0x32 && lastBlock == refuseBlock && refusals > 0) {
                --refusals;
                status = 1;
            }
        }
        const Bytes record = attributeValue(kConnection, kResponseHandle, {0x00, status, value[0]});
        if (answers && !ackBeforeStatus) pending.push_back(record);
        pending.push_back(ack);
        if (answers && ackBeforeStatus) pending.push_back(record);
    }

    // Delivers the dongle's messages, at most `limit` of them.
    void pump(std::size_t limit = SIZE_MAX) {
        for (std::size_t n = 0; n < limit && !pending.empty(); ++n) {
            const Bytes m = pending.front();
            pending.pop_front();
            receive(m);
        }
    }
};

Loader* activeLoader = nullptr;
void loaderHook(const SentMessage& m) {
    const Bytes wire = m.whole();
    if (activeLoader && wire.size() >= 8 && wire[2] == 0x04 && wire[3] == 0x05) activeLoader->onWrite(wire);
}

class FirmwareUpdateTest : public ::testing::Test {
public:
    UpdateState& update = bikeUpdate();
    void SetUp() override {
        KXInit();
        bleReset();
        installRecorder();
        update.builtInFirmware.store(&testFirmware);
        activeLoader = &loader;
        afterSend() = loaderHook;
        bikeBleLink().bleState.store(Streaming);
        bikeBleLink().connectionHandle.store(kConnection);
        recordHandOver().expectedLength.store(8);
        diagnostics.clear();
    }
    void TearDown() override {
        activeLoader = nullptr;
        afterSend() = nullptr;
        dongleBgapi().output.store(nullptr);
        update.builtInFirmware.store(&configuredFirmware);
        KXInit();
    }

    void pend(const Bytes& image) {
        update.firmwareImage.store(image.data());
        update.firmwareImageSize.store(static_cast<std::int32_t>(image.size()));
        update.updatePending.store(1);
        connectedBike().bikeReady.store(0);
        update.updateTimer.store(0.0f);
    }
    // The start delay, then the transfer's first message.
    void start(const Bytes& image) {
        pend(image);
        updateFrameStep(state, 10.0f);
        updateFrameStep(state, 11.5f);
        ASSERT_EQ(bikeBleLink().bleState.load(), Updating);
    }
    float progress(float t) {
        updateFrameStep(state, t);
        return state.updateProgress;
    }

    Loader loader;
    BikeState state{};
    DiagnosticsCapture diagnostics;
};

TEST_F(FirmwareUpdateTest, BuiltInImageIsChosenByTypeAndVersionWhileAllowed) {
    struct Case {
        std::int32_t type, version;
        bool allowed;
        int image;  // 0: none
    };
    const Case cases[] = {
        {1, 3, true, 1}, {2, 4, true, 2}, {2, 5, true, 2}, {3, 5, true, 3},  {2, 3, true, 4},
        {1, 4, true, 0}, {3, 3, true, 0}, {2, 6, true, 0}, {2, 4, false, 0}, {4, 3, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.version << (c.allowed ? "" : " forbidden"));
        update.firmwareImage.store(nullptr);
        update.firmwareImageSize.store(0);
        update.updatePending.store(0);
        connectedBike().bikeReady.store(0);
        update.updateTimer.store(3.0f);
        KXAllowReprogram(c.allowed);
        chooseFirmwareImage(c.type, c.version);
        EXPECT_EQ(update.updatePending.load(), c.image != 0);
        EXPECT_EQ(connectedBike().bikeReady.load(), c.image == 0);
        if (c.image) {
            EXPECT_EQ(update.firmwareImage.load(), testFirmware.images[c.image - 1].bytes);
            EXPECT_EQ(update.firmwareImageSize.load(), testFirmware.images[c.image - 1].size);
            EXPECT_EQ(update.updateTimer.load(), 0.0f);
        }
    }
}

TEST_F(FirmwareUpdateTest, BuildWithoutAnImageGivesNoUpdate) {
    BuiltInFirmware partial = testFirmware;
    partial.images[1] = {nullptr, 0};
    update.builtInFirmware.store(&partial);
    chooseFirmwareImage(2, 4);
    EXPECT_EQ(update.updatePending.load(), 0);
    EXPECT_EQ(connectedBike().bikeReady.load(), 1);
    update.builtInFirmware.store(&testFirmware);
}

TEST_F(FirmwareUpdateTest, PendingUpdateStartsAfterItsDelayOnlyWhileStreaming) {
    connectedBike().hardwareType.store(2);
    connectedBike().firmwareVersion.store(4);
    const std::uint8_t id[6] = {1, 2, 3, 4, 5, 6};
    connectedBike().bikeIdentity.copyFrom(id);
    pend(image2);
    EXPECT_EQ(progress(10.0f), 0.0f);
    EXPECT_EQ(update.updateTimer.load(), 11.0f);
    EXPECT_EQ(state.hardwareType, 2);  // the bike is shown while it waits
    EXPECT_EQ(state.firmwareVersion, 4);
    EXPECT_EQ(state.identity[5], 6);
    EXPECT_EQ(progress(11.0f), 0.0f);  // not beyond the delay yet
    EXPECT_TRUE(sentMessages().empty());

    bikeBleLink().bleState.store(Connecting);  // at the time the delay ends: it begins again
    progress(11.2f);
    EXPECT_EQ(update.updateTimer.load(), 0.0f);
    EXPECT_TRUE(sentMessages().empty());
    bikeBleLink().bleState.store(Streaming);
    progress(11.3f);
    EXPECT_EQ(update.updateTimer.load(), 12.3f);
    progress(12.4f);
    EXPECT_EQ(bikeBleLink().bleState.load(), Updating);
    EXPECT_EQ(update.updateStep.load(), StartSent);
    EXPECT_EQ(update.blockCount.load(), 512);
}

TEST_F(FirmwareUpdateTest, WholeTransferSendsEveryBlockWithItsCodeAndReportsProgress) {
    start(image1);
    ASSERT_EQ(sentMessages().size(), 1u);
    EXPECT_EQ(sentWire()[0], (Bytes{0x00, 0x0F, 0x04, 0x05, kConnection, 0x1C, 0x00, 0x0B, 0x00, 0x91, 0x71,
                                    0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x00, 0x00}));
    EXPECT_FLOAT_EQ(progress(11.6f), 1.0f / 386.0f);

    loader.pump(1);  // start acknowledged: the after-start code goes out
    EXPECT_EQ(sentWire().back(), (Bytes{0x00, 0x05, 0x04, 0x05, kConnection, 0x11, 0x00, 0x01, 0x32}));
    loader.pump(2);  // its status and acknowledgement: block 0
    const Bytes block0 = sentWire().back();
    ASSERT_EQ(block0.size(), 28u);
    EXPECT_EQ(Bytes(block0.begin(), block0.begin() + 12),
              (Bytes{0x00, 0x18, 0x04, 0x05, kConnection, 0x1C, 0x00, 0x14, 0x00, 0xAA, 0x00, 0x00}));
    EXPECT_FLOAT_EQ(progress(11.7f), 1.0f / 386.0f);
    loader.pump(3);  // block acknowledged, its code's status and acknowledgement
    EXPECT_FLOAT_EQ(progress(11.8f), 2.0f / 386.0f);

    float highest = 0.0f;
    while (!loader.pending.empty()) {
        loader.pump(1);
        if (update.updateStep.load() != Done) highest = std::max(highest, progress(12.0f));
    }
    EXPECT_FLOAT_EQ(highest, 384.0f / 386.0f);
    EXPECT_EQ(update.updateStep.load(), Done);
    EXPECT_EQ(loader.received, image1);
    ASSERT_EQ(loader.codes.size(), 1u + 384u + 1u);
    EXPECT_EQ(loader.codes.front(), 0x32);
    EXPECT_EQ(loader.codes.back(), 0x37);
    for (int block = 0; block < 384; ++block)
        ASSERT_EQ(loader.codes[1 + block], block % 128 == 0 ? 0xF8 : 0xF3) << block;

    diagnostics.clear();
    EXPECT_EQ(progress(13.0f), 1.0f);
    EXPECT_EQ(progress(14.0f), 1.0f);
    EXPECT_EQ(diagnostics.text(), "Z2!\nZ2!\n");
    EXPECT_EQ(bikeBleLink().bleState.load(), Updating);  // left only when the bike drops the connection
}

TEST_F(FirmwareUpdateTest, LastBlockIsFilledWithFF) {
    const Bytes twenty = testImage(9, 20);
    start(twenty);
    loader.pump();
    EXPECT_EQ(update.blockCount.load(), 2);
    EXPECT_EQ(loader.blocksSent, (std::vector<int>{0, 1}));
    Bytes expected = twenty;
    expected.resize(32, 0xFF);
    EXPECT_EQ(loader.received, expected);
    EXPECT_EQ(update.updateStep.load(), Done);
}

// The bike's status and the write's completion may come in either order: the
// transfer's outcome is the same.
class UpdateInEitherOrder : public FirmwareUpdateTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FirmwareUpdateTest::SetUp();
        loader.ackBeforeStatus = GetParam();
    }
};

TEST_P(UpdateInEitherOrder, RefusedStartEndsAsAFailedUpdateAndTheBikeStreamsAgain) {
    loader.startStatus = 1;
    start(image1);
    loader.pump();
    EXPECT_EQ(update.updateStep.load(), Failed);
    EXPECT_TRUE(loader.blocksSent.empty());
    EXPECT_EQ(bikeBleLink().bleState.load(), Streaming);
    EXPECT_EQ(connectedBike().bikeReady.load(), 1);
    EXPECT_EQ(update.updatePending.load(), 0);
    diagnostics.clear();
    // Shown for 3 s of host time, printed once.
    EXPECT_EQ(progress(12.0f), -1.0f);
    EXPECT_EQ(progress(13.0f), -1.0f);
    EXPECT_EQ(progress(14.9f), -1.0f);
    EXPECT_EQ(diagnostics.text(), "Z3! -1.000000\n");
    EXPECT_EQ(progress(15.0f), 0.0f);
    EXPECT_EQ(diagnostics.text(), "Z3! -1.000000\n");
    // Its records are taken again.
    const std::uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    receive(attributeValue(kConnection, kSensorHandle, Bytes(record, record + 8)));
    EXPECT_TRUE(sensorRecordComplete());
}

TEST_P(UpdateInEitherOrder, RefusedBlockIsSentAgainWithTheBlockCode) {
    loader.refuseBlock = 128;
    loader.refusals = 2;
    start(image1);
    loader.pump();
    EXPECT_EQ(update.updateStep.load(), Done);
    EXPECT_EQ(loader.blocksSent.size(), 386u);
    EXPECT_EQ(std::vector<int>(loader.blocksSent.begin() + 127, loader.blocksSent.begin() + 132),
              (std::vector<int>{127, 128, 128, 128, 129}));
    EXPECT_EQ(Bytes(loader.codes.begin() + 128, loader.codes.begin() + 132), (Bytes{0xF3, 0xF8, 0xF3, 0xF3}));
    EXPECT_EQ(loader.received, image1);
}

INSTANTIATE_TEST_SUITE_P(Orders, UpdateInEitherOrder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CompletionFirst" : "StatusFirst";
                         });

// Only the completion of the write the step waits for moves it on.
TEST_F(FirmwareUpdateTest, CompletionOfAnotherWriteIsNotTakenForTheStepsOwn) {
    start(image1);
    loader.pump(3);  // start acknowledged; the after-start code's status and completion: block 0 sent
    ASSERT_EQ(update.updateStep.load(), BlockSent);
    loader.pending.clear();
    receive(procedureCompleted(kConnection, kCommandHandle));
    receive(procedureCompleted(kConnection, kSensorSwitchHandle));
    EXPECT_EQ(update.updateStep.load(), BlockSent);
    EXPECT_EQ(loader.codes.size(), 1u);
}

// The transfer holds the command attribute: no LFID request and no bike
// command goes out meanwhile; a command asked for is sent once it has ended.
TEST_F(FirmwareUpdateTest, NothingElseIsWrittenToTheCommandAttributeWhileUpdating) {
    resetBikeCommands();
    connectedBike().typeThreeBike.store(1);
    bikeBleLink().bikeIdentified.store(1);
    loader.stopAckingAtBlock = 3;
    start(image1);
    loader.pump();
    ASSERT_EQ(update.updateStep.load(), BlockSent);
    const std::size_t codes = loader.codes.size();
    const auto commandWrites = [] {
        int n = 0;
        for (const Bytes& w : sentWire())
            if (w.size() == 10 && w[5] == kCommandHandle && (w[8] == kResistanceCode || w[8] == kHeadsetCode))
                ++n;
        return n;
    };
    KXSetResistance(7);
    KXSetResistance(9);
    KXWearingHeadset(1);
    sendHeldCommands();
    blePoll(30.0f, false);  // an LFID request would be due
    EXPECT_EQ(loader.codes.size(), codes);
    EXPECT_EQ(commandWrites(), 0);

    bikeBleLink().bleState.store(Streaming);  // the update has ended
    sentMessages().clear();
    sendHeldCommands();
    blePoll(30.1f, false);
    const std::vector<Bytes> wire = sentWire();
    ASSERT_EQ(wire.size(), 3u);
    EXPECT_EQ(Bytes(wire[0].end() - 2, wire[0].end()), (Bytes{kResistanceCode, 9}));
    EXPECT_EQ(Bytes(wire[1].end() - 2, wire[1].end()), (Bytes{kHeadsetCode, 1}));
    EXPECT_EQ(wire[2].back(), kLfidCode);
    sentMessages().clear();
    sendHeldCommands();
    blePoll(30.2f, false);
    EXPECT_TRUE(sentWire().empty());  // each sent once
}

TEST_F(FirmwareUpdateTest, AcknowledgementHandledBeforeTheSendReturnsIsNotLost) {
    loader.ackStartInsideTheSend = true;
    start(image1);
    EXPECT_EQ(update.updateStep.load(), AfterStartSent);
    loader.pump();
    EXPECT_EQ(update.updateStep.load(), Done);
}

// However a transfer ends without success, the host sees it the same way:
// "Z3! -1.000000" once, progress -1 for 3 s, then 0 with the link streaming
// again or starting afresh.
TEST_F(FirmwareUpdateTest, EveryFailedEndLooksLikeARefusal) {
    struct Case {
        const char* name;
        std::function<float(FirmwareUpdateTest&)> end;  // ends the transfer; returns the host time it showed
        BleState after;
        std::uint8_t ready;
    };
    const Case cases[] = {
        {"StalledForFiveSeconds",
         [](FirmwareUpdateTest& t) {
             t.loader.stopAckingAtBlock = 5;
             t.loader.pump();
             const float stuck = t.progress(20.0f);
             EXPECT_FLOAT_EQ(stuck, 6.0f / 386.0f);
             EXPECT_EQ(t.progress(25.0f), stuck);  // exactly 5 s: not yet
             EXPECT_EQ(bikeBleLink().bleState.load(), Updating);
             EXPECT_EQ(t.diagnostics.text(), "");
             return 25.1f;
         },
         Streaming, 1},
        {"BikeDisconnected",
         [](FirmwareUpdateTest& t) {
             t.loader.pump(20);
             EXPECT_GT(t.progress(12.0f), 0.0f);
             receive(disconnected(kConnection));
             return 12.1f;
         },
         Idle, 0},
        {"LinkRestartedByAProtocolError",
         [](FirmwareUpdateTest& t) {
             t.loader.pump(20);
             bleStartLink(nullptr);
             return 12.1f;
         },
         Starting, 0},
        {"RestartBetweenADisconnectionAndItsCutOff",
         [](FirmwareUpdateTest& t) {
             t.loader.pump(20);
             // The reader's handler has taken the link out of Updating; the
             // host restarts the idle link before the handler's cut-off runs.
             EXPECT_TRUE(bikeBleLink().move(Updating, Idle));
             bleStartLink(nullptr);
             endUpdateCutOff();
             return 12.1f;
         },
         Starting, 0},
        {"PortReleased",
         [](FirmwareUpdateTest& t) {
             t.loader.pump(20);
             bleCutOff();
             return 12.1f;
         },
         Idle, 0},
        {"DoneButTheBikeNeverRestarts",
         [](FirmwareUpdateTest& t) {
             t.loader.pump();
             EXPECT_EQ(t.progress(12.0f), 1.0f);
             EXPECT_EQ(t.progress(22.0f), 1.0f);  // exactly 10 s: not yet
             EXPECT_EQ(t.diagnostics.text(), "Z2!\nZ2!\n");
             t.diagnostics.clear();
             return 22.1f;
         },
         Starting, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bleReset();
        bikeBleLink().bleState.store(Streaming);
        bikeBleLink().connectionHandle.store(kConnection);
        loader = Loader{};
        state = BikeState{};
        start(image1);
        diagnostics.clear();
        const float t = c.end(*this);
        EXPECT_EQ(progress(t), -1.0f);
        EXPECT_EQ(bikeBleLink().bleState.load(), c.after);
        EXPECT_EQ(connectedBike().bikeReady.load(), c.ready);
        EXPECT_EQ(update.updatePending.load(), 0);
        EXPECT_EQ(progress(t + 2.9f), -1.0f);
        EXPECT_EQ(progress(t + 3.0f), 0.0f);
        EXPECT_EQ(diagnostics.text(), "Z3! -1.000000\n");
    }
}

// The bike's restart after the end code ends the connection: a success.
TEST_F(FirmwareUpdateTest, DisconnectionOnceDoneIsNoFailure) {
    start(image1);
    loader.pump();
    EXPECT_EQ(progress(12.0f), 1.0f);
    receive(disconnected(kConnection));
    diagnostics.clear();
    EXPECT_EQ(progress(12.1f), 0.0f);
    EXPECT_EQ(progress(30.0f), 0.0f);
    EXPECT_EQ(diagnostics.text(), "");
    EXPECT_EQ(bikeBleLink().bleState.load(), Idle);
}

TEST_F(FirmwareUpdateTest, WithoutAConnectionNothingIsSentButTheStepsAdvance) {
    bikeBleLink().connectionHandle.store(kNoConnection);
    start(image1);
    EXPECT_TRUE(sentMessages().empty());
    EXPECT_EQ(update.updateStep.load(), StartSent);
    updateWriteAcknowledged(bikeBleLink(), kFirmwareDataHandle);
    EXPECT_EQ(update.updateStep.load(), AfterStartSent);
    EXPECT_TRUE(sentMessages().empty());
}

TEST_F(FirmwareUpdateTest, ForbiddingAutomaticUpdatesDoesNotStopAPendingOne) {
    pend(image1);
    KXAllowReprogram(0);
    updateFrameStep(state, 10.0f);
    updateFrameStep(state, 11.5f);
    EXPECT_EQ(bikeBleLink().bleState.load(), Updating);
}

// ------------------------------------------------------------------ KXReprogramBike

class ReprogramBike : public FirmwareUpdateTest {
protected:
    std::filesystem::path file(const std::string& name, std::size_t size) {
        const auto path = dir / name;
        std::ofstream out(path, std::ios::binary);
        const Bytes bytes = testImage(5, size);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    void SetUp() override {
        FirmwareUpdateTest::SetUp();
        std::filesystem::create_directories(dir);
        connectedBike().bikeReady.store(1);
    }
    void TearDown() override {
        // Windows refuses to delete a read-only file.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir);
        FirmwareUpdateTest::TearDown();
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("kx-reprogram-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
};

TEST_F(ReprogramBike, FileThatCannotBeLoadedWholeChangesNothing) {
    struct Case {
        const char* name;
        std::filesystem::path path;
    };
    const Case cases[] = {
        {"missing", dir / "missing.bin"},
        {"empty", file("empty.bin", 0)},
        {"past 65536 blocks", file("large.bin", 65536 * 16 + 1)},
        {"a directory", dir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics.clear();
        KXReprogramBike(c.path.string().c_str());
        EXPECT_EQ(update.updatePending.load(), 0);
        EXPECT_EQ(connectedBike().bikeReady.load(), 1);
        EXPECT_EQ(update.firmwareImage.load(), nullptr);
        const std::string text = diagnostics.text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

TEST_F(ReprogramBike, ReadOnlyFileIsLoadedAndMarkedForAnyBike) {
    const auto path = file("image.bin", 65536 * 16);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    KXReprogramBike(path.string().c_str());
    EXPECT_EQ(update.updatePending.load(), 1);
    EXPECT_EQ(connectedBike().bikeReady.load(), 0);
    ASSERT_EQ(update.firmwareImageSize.load(), 65536 * 16);
    EXPECT_EQ(Bytes(update.firmwareImage.load(), update.firmwareImage.load() + 65536 * 16),
              testImage(5, 65536 * 16));
    EXPECT_EQ(diagnostics.text(), "");

    // A later load gets a buffer of its own: the earlier one stays valid.
    const std::uint8_t* first = update.firmwareImage.load();
    KXReprogramBike(file("second.bin", 100).string().c_str());
    EXPECT_NE(update.firmwareImage.load(), first);
    EXPECT_EQ(Bytes(first, first + 100), testImage(5, 100));
}

// A loaded image that never starts says so, once; one that has started ends
// as a failed update instead.
TEST_F(ReprogramBike, LoadedImageDroppedBeforeItBeginsIsReportedOnce) {
    const std::string dropped = "Firmware not sent: the link to the bike ended before the update began\n";
    struct Case {
        const char* name;
        std::function<void()> drop;
    };
    const std::uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"LinkRestarted", [] { bleStartLink(nullptr); }},
        {"BikeIdentifiedAnew", [&] { bikeBleLink().identifyBike(address, 1, 9); }},
        {"PortReleased", [] { bleCutOff(); }},
    };
    const auto path = file("image.bin", 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bikeBleLink().bleState.store(Streaming);
        KXReprogramBike(path.string().c_str());
        ASSERT_EQ(update.updatePending.load(), 1);
        diagnostics.clear();
        c.drop();
        bleStartLink(nullptr);  // and the restart that follows
        EXPECT_EQ(update.updatePending.load(), 0);
        EXPECT_EQ(diagnostics.text(), dropped);
    }

    bleReset();
    bikeBleLink().bleState.store(Streaming);
    bikeBleLink().connectionHandle.store(kConnection);
    KXReprogramBike(path.string().c_str());
    updateFrameStep(state, 10.0f);
    updateFrameStep(state, 11.5f);
    ASSERT_EQ(bikeBleLink().bleState.load(), Updating);
    diagnostics.clear();
    bleCutOff();
    EXPECT_EQ(progress(11.6f), -1.0f);
    EXPECT_EQ(diagnostics.text(), "Z3! -1.000000\n");

    // Loaded while another is sent, dropped with its failure.
    bleReset();
    bikeBleLink().bleState.store(Streaming);
    KXReprogramBike(path.string().c_str());
    updateFrameStep(state, 20.0f);
    updateFrameStep(state, 21.5f);
    ASSERT_EQ(bikeBleLink().bleState.load(), Updating);
    KXReprogramBike(path.string().c_str());
    diagnostics.clear();
    updateWriteAcknowledged(bikeBleLink(), kFirmwareDataHandle);
    updateStatusReceived(bikeBleLink(), 1);
    updateWriteAcknowledged(bikeBleLink(), kCommandHandle);  // the start refused
    EXPECT_EQ(progress(21.6f), -1.0f);
    EXPECT_EQ(diagnostics.text(), dropped + "Z3! -1.000000\n");
}

}  // namespace
