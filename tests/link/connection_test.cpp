// Connection lifecycle and the reader thread, against the port test double.
#include "link/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "link/bike_links.h"
#include "link/reader_thread.h"
#include "protocols/ble_link.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_update.h"
#include "support/diagnostics_capture.h"
#include "support/fake_port_system.h"
#include "support/tilde_frame.h"

using namespace kx;
using namespace kx::test;
using namespace std::chrono_literals;

namespace {

template <class Predicate>
bool eventually(Predicate p, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (p()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return p();
}

class ConnectionTest : public ::testing::Test {
protected:
    UpdateState& update = bikeUpdate();
    void SetUp() override {
        KXInit();
        diagnostics.clear();
    }
    void TearDown() override {
        KXCloseBike();
        KXInit();
    }
    void connect() { KXConnectBike(&state, nullptr, 1, 1, 1); }

    ScopedFakePorts ports;
    DiagnosticsCapture diagnostics;
    BikeState state{};
};

TEST_F(ConnectionTest, NothingFoundLeavesTheResetRecordAndNoConnection) {
    std::memset(&state, 0x5A, sizeof state);
    connect();
    EXPECT_EQ(state.linkKind, NotFound);
    EXPECT_EQ(state.connected, 0);
    EXPECT_EQ(state.voltage, -1.0f);
    EXPECT_EQ(state.analogInput, -1);
    EXPECT_EQ(state.hardwareType, -1);
    EXPECT_EQ(state.firmwareVersion, -1);
    EXPECT_EQ(state.speed, 0.0f);
    EXPECT_EQ(state.crankCount, 0);
    EXPECT_EQ(state.button0 + state.button5 + state.button9, 0);
    EXPECT_EQ(recordHandOver().expectedLength.load(), 0);
    EXPECT_EQ(diagnostics.text(), "Connect bike\nY6: no serial ports\n");

    ports->devices = {device("COM4", "USB Serial Port")};
    connect();  // allowed again at once
    EXPECT_EQ(state.linkKind, TildeSerial);
    EXPECT_EQ(state.connected, 1);
}

TEST_F(ConnectionTest, ConnectSetsUpEachWiredKind) {
    ports->devices = {device("COM3", "Prolific USB-to-Serial Comm Port")};
    connect();
    EXPECT_EQ(state.linkKind, CommandSerial);
    EXPECT_EQ(state.connected, 1);
    EXPECT_EQ(state.hardwareType, 3);
    EXPECT_EQ(recordHandOver().expectedLength.load(), 8);
    EXPECT_EQ(activeLink().commandLink.load(), 1);
    EXPECT_EQ(connectedBike().typeThreeBike.load(), 1);
    EXPECT_EQ(activeLink().tildeLink.load(), 0);
    KXCloseBike();

    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    EXPECT_EQ(state.linkKind, TildeSerial);
    EXPECT_EQ(state.hardwareType, -1);
    EXPECT_EQ(recordHandOver().expectedLength.load(), 22);
    EXPECT_EQ(activeLink().tildeLink.load(), 1);
    EXPECT_EQ(activeLink().commandLink.load(), 0);
    EXPECT_EQ(connectedBike().typeThreeBike.load(), 0);
}

TEST_F(ConnectionTest, ConnectWhileActiveLeavesTheRecordUntouched) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    BikeState other;
    std::memset(&other, 0x5A, sizeof other);
    const BikeState before = other;
    diagnostics.clear();
    KXConnectBike(&other, nullptr, 1, 1, 1);
    EXPECT_EQ(std::memcmp(&other, &before, sizeof other), 0);
    EXPECT_EQ(diagnostics.text(), "Connect bike\n");
    EXPECT_EQ(ports->openedPaths().size(), 1u);
}

TEST_F(ConnectionTest, CloseEndsTheReaderAndClosesThePort) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    ASSERT_TRUE(eventually([&] { return ports->readCalls() > 0; }));
    diagnostics.clear();
    KXCloseBike();
    EXPECT_EQ(diagnostics.text(), "CloseBike\nY1\n");
    EXPECT_EQ(recordHandOver().expectedLength.load(), 0);
    EXPECT_EQ(bikePort().portHandle.load(), kNoPort);
    EXPECT_EQ(ports->openPorts(), 0);
    const int reads = ports->readCalls();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ports->readCalls(), reads) << "reader still running after close";
}

TEST_F(ConnectionTest, CloseWithoutConnectionDoesNothing) {
    KXCloseBike();
    EXPECT_EQ(diagnostics.text(), "");
}

TEST_F(ConnectionTest, ReconnectingAtOnceNeverLeavesTwoReaders) {
    ports->devices = {device("COM4", "USB Serial Port")};
    for (int i = 0; i < 50; ++i) {
        connect();
        ASSERT_EQ(state.linkKind, TildeSerial);
        KXCloseBike();
    }
    EXPECT_LE(ports->maxConcurrentReads(), 1);
    EXPECT_EQ(ports->openPorts(), 0);
}

TEST_F(ConnectionTest, FramesOfOneBlockAllReachTheHostWithoutWaitingForIt) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    // Three frames in one block: the reader passes all three on while the
    // host draws no frame, and the next call shows the newest.
    std::vector<std::uint8_t> block;
    for (std::uint8_t c : {10, 11, 12}) {
        auto f = tildeFrame(c);
        block.insert(block.end(), f.begin(), f.end());
    }
    ports->feed(block);
    ASSERT_TRUE(eventually([&] { return ports->pending() == 0 && ports->readsInProgress() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(KXUpdateBike(&state, 1.0f), 1);
    EXPECT_EQ(state.crankCount, 12);
    EXPECT_EQ(KXUpdateBike(&state, 1.1f), 0);  // nothing new
}

TEST_F(ConnectionTest, FramesTheHostNeverTookDoNotReachTheNextConnection) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    ASSERT_TRUE(eventually([&] { return ports->readsInProgress() == 1; }));
    ports->feed(tildeFrame(9, 0xEF));
    ASSERT_TRUE(eventually([&] { return ports->pending() == 0 && ports->readsInProgress() == 1; }));
    std::this_thread::sleep_for(20ms);
    KXCloseBike();
    connect();
    EXPECT_EQ(KXUpdateBike(&state, 1.0f), 0);
    EXPECT_EQ(state.crankCount, 0);
    EXPECT_EQ(state.button0, 0);
}

TEST_F(ConnectionTest, BackgroundReleasesAndReopensThePort) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    diagnostics.clear();
    PS4SetBackground(1);
    ASSERT_TRUE(diagnostics.waitFor("Y1\n"));
    EXPECT_EQ(diagnostics.text(), "set_background 1\nZ4!\nY1\n");
    EXPECT_TRUE(eventually([&] { return ports->openPorts() == 0; }));  // "Y1" comes just before the close
    EXPECT_EQ(readerFlags().suspended.load(), 1);

    // Meanwhile frames go nowhere; the first call tells the host the bike is away.
    ports->feed(tildeFrame(5));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(KXUpdateBike(&state, 1.0f), 1);
    EXPECT_EQ(state.connected, 0);
    EXPECT_EQ(KXUpdateBike(&state, 1.0f), 0);

    diagnostics.clear();
    PS4SetBackground(0);
    ASSERT_TRUE(eventually([&] { return ports->openPorts() == 1; }));
    EXPECT_EQ(diagnostics.text(), "set_background 0\nZ5!\n");
    EXPECT_EQ(ports->openedPaths().size(), 2u);
    EXPECT_EQ(readerFlags().suspended.load(), 0);
    ASSERT_TRUE(eventually([&] { return KXUpdateBike(&state, 1.0f) != 0; }));
    EXPECT_EQ(state.crankCount, 5);
}

// Frames the host has not taken when the port goes away are dropped, and the
// first frame after the resume only seeds the counter memory.
TEST_F(ConnectionTest, FramesLeftAtAReleaseAreDroppedAndTheNextOneSeeds) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    ASSERT_TRUE(eventually([&] { return ports->readsInProgress() == 1; }));
    ports->feed(tildeFrame(10));
    ASSERT_TRUE(eventually([&] {
        KXUpdateBike(&state, 1.0f);
        return state.crankCount == 10;
    }));
    auto block = tildeFrame(18);
    const auto second = tildeFrame(26);
    block.insert(block.end(), second.begin(), second.end());
    ports->feed(block);
    ASSERT_TRUE(eventually([&] { return ports->pending() == 0 && ports->readsInProgress() == 1; }));
    std::this_thread::sleep_for(20ms);
    PS4SetBackground(1);
    ASSERT_TRUE(eventually([&] { return ports->openPorts() == 0; }));
    ASSERT_EQ(KXUpdateBike(&state, 2.0f), 1);
    EXPECT_EQ(state.connected, 0);
    EXPECT_EQ(state.crankCount, 10);
    EXPECT_EQ(state.speed, 0.0f);
    PS4SetBackground(0);
    ASSERT_TRUE(eventually([&] { return ports->openPorts() == 1 && ports->readsInProgress() == 1; }));
    ports->feed(tildeFrame(40));
    ASSERT_TRUE(eventually([&] {
        KXUpdateBike(&state, 3.0f);
        return state.crankCount == 40;
    }));
    EXPECT_EQ(state.connected, 1);
    EXPECT_EQ(state.speed, 0.0f);  // seeded, not a step of 30 counts
}

// Whatever resumes the host asked for before (Unity reports focus at start,
// a stray repeat), a release ends released and stays so until the next resume.
struct BackgroundCase {
    const char* name;
    bool resumeBeforeConnect;
    std::vector<int> calls;  // PS4SetBackground arguments; -1 waits for the port to be open again
};
void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class BackgroundAlwaysReleases : public ConnectionTest,
                                 public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(BackgroundAlwaysReleases, AndStaysReleased) {
    ports->devices = {device("COM4", "USB Serial Port")};
    if (GetParam().resumeBeforeConnect) PS4SetBackground(0);
    connect();
    for (int call : GetParam().calls) {
        if (call < 0)
            ASSERT_TRUE(
                eventually([&] { return readerFlags().suspended.load() == 0 && ports->openPorts() == 1; }));
        else
            PS4SetBackground(static_cast<KXBool>(call));
    }
    ASSERT_TRUE(eventually([&] { return readerFlags().suspended.load() == 1 && ports->openPorts() == 0; }))
        << diagnostics.text();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ports->openPorts(), 0) << diagnostics.text();
    EXPECT_EQ(readerFlags().suspended.load(), 1);
    const std::string text = diagnostics.text();
    EXPECT_EQ(text.find("Z5!", text.rfind("Z4!")), std::string::npos) << text;

    PS4SetBackground(0);  // the next resume still reopens
    EXPECT_TRUE(eventually([&] { return readerFlags().suspended.load() == 0 && ports->openPorts() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Requests, BackgroundAlwaysReleases,
                         ::testing::Values(BackgroundCase{"ResumeAtStartUp", false, {0, 1}},
                                           BackgroundCase{"ResumeBeforeTheConnect", true, {1}},
                                           BackgroundCase{"RepeatedResumes", false, {0, 0, 1}},
                                           BackgroundCase{"ReleaseResumeReleaseInARow", false, {1, 0, 1}},
                                           BackgroundCase{"StrayResumeAfterACycle", false, {1, 0, -1, 0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A release asked for again while released, then a resume: the host's latest
// wish stands, and the port stays open.
TEST_F(ConnectionTest, ReleaseAskedWhileReleasedIsDroppedByALaterResume) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    PS4SetBackground(1);
    ASSERT_TRUE(eventually([&] { return readerFlags().suspended.load() == 1 && ports->openPorts() == 0; }));
    PS4SetBackground(1);
    PS4SetBackground(0);
    ASSERT_TRUE(eventually([&] { return readerFlags().suspended.load() == 0 && ports->openPorts() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ports->openPorts(), 1);
    EXPECT_EQ(readerFlags().suspended.load(), 0);
}

TEST_F(ConnectionTest, SuspendRequestedWithoutConnectionActsInTheNextReader) {
    PS4SetBackground(1);
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    ASSERT_TRUE(diagnostics.waitFor("Z4!\nY1\n"));
    EXPECT_EQ(readerFlags().suspended.load(), 1);
}

// Discovery is retried about once a second, with no line per try, until the
// port is back; the ride then goes on through it.
TEST_F(ConnectionTest, ResumeWithoutPortLooksAgainUntilThePortIsBack) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    PS4SetBackground(1);
    ASSERT_TRUE(diagnostics.waitFor("Y1\n"));
    ports->replaceDevices({});
    diagnostics.clear();
    PS4SetBackground(0);
    ASSERT_TRUE(diagnostics.waitFor("Z5!\nY6: no serial ports\n"));
    EXPECT_EQ(bikePort().portHandle.load(), kNoPort);
    ASSERT_TRUE(eventually([&] {
        KXUpdateBike(&state, 1.0f);
        return state.connected == 0;
    }));
    std::this_thread::sleep_for(2500ms);  // two or three more discoveries
    EXPECT_EQ(diagnostics.text(), "set_background 0\nZ5!\nY6: no serial ports\n");

    ports->replaceDevices({device("COM4", "USB Serial Port")});
    ASSERT_TRUE(eventually([&] { return ports->openPorts() == 1; }));
    ports->feed(tildeFrame(12));
    ASSERT_TRUE(eventually([&] {
        KXUpdateBike(&state, 2.0f);
        return state.crankCount == 12;
    }));
    EXPECT_EQ(state.connected, 1);
}

// A close or a release ends the wait between two discoveries at once.
TEST_F(ConnectionTest, CloseOrReleaseWhileThePortIsMissingActsAtOnce) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    ports->unplug(22);
    ASSERT_TRUE(diagnostics.waitFor("Y1\n")) << diagnostics.text();
    PS4SetBackground(1);
    ASSERT_TRUE(eventually([&] { return readerFlags().suspended.load() == 1; }));
    PS4SetBackground(0);
    ASSERT_TRUE(diagnostics.waitFor("Z5!\n"));
    const auto before = std::chrono::steady_clock::now();
    KXCloseBike();
    // Generous: only a close that waited out several discovery pauses fails.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 900ms);
    EXPECT_EQ(ports->openPorts(), 0);
}

TEST_F(ConnectionTest, ReadErrorsAreReportedAndSurvived) {
    ports->devices = {device("COM4", "USB Serial Port")};
    ports->readError = 5;
    connect();
    ASSERT_TRUE(diagnostics.waitFor("Y3: 5\n"));
    ports->readError = 0;
    ports->feed(tildeFrame(9));
    ASSERT_TRUE(eventually([&] { return KXUpdateBike(&state, 1.0f) != 0; }));
    EXPECT_EQ(state.crankCount, 9);
}

// Whatever a driver fails the reads of an unplugged adapter with, the read
// pending at that moment ends at once and every read fails: none of them
// passes for a quiet line. After three in a row the port is closed, the bike
// counts as gone, and the same adapter plugged in again resumes the ride.
TEST_F(ConnectionTest, EveryErrorOfAVanishedAdapterEndsInTheRideResumingByItself) {
    ports->emptyReadTime = 10s;  // a quiet line: only the unplug ends the pending read
    for (std::uint32_t code : kVanishedDeviceErrors) {
        SCOPED_TRACE(code);
        ports->devices = {device("COM4", "USB Serial Port")};
        connect();
        ASSERT_TRUE(eventually([&] { return ports->readsInProgress() == 1; }));
        ports->unplug(code);
        const std::string line = "Y3: " + std::to_string(code) + "\n";
        ASSERT_TRUE(diagnostics.waitFor(line + line + line + "Y1\n")) << diagnostics.text();
        EXPECT_TRUE(eventually([&] { return ports->openPorts() == 0; }));
        KXUpdateBike(&state, 1.0f);
        EXPECT_EQ(state.connected, 0);
        std::this_thread::sleep_for(1200ms);  // discovery keeps failing quietly
        ports->replug();
        ASSERT_TRUE(eventually([&] { return ports->openPorts() == 1; }));
        ports->feed(tildeFrame(7));
        ASSERT_TRUE(eventually([&] {
            KXUpdateBike(&state, 2.0f);
            return state.crankCount == 7;
        }));
        EXPECT_EQ(state.connected, 1);
        const std::string text = diagnostics.text();
        EXPECT_EQ(text, "Connect bike\n" + line + line + line + "Y1\nY5: 2\n") << text;
        KXCloseBike();
        diagnostics.clear();
    }
}

TEST_F(ConnectionTest, PendingIoIsNotReported) {
    ports->devices = {device("COM4", "USB Serial Port")};
    ports->readError = 997;
    connect();
    ASSERT_TRUE(eventually([&] { return ports->readCalls() >= 2; }));
    KXCloseBike();
    EXPECT_EQ(diagnostics.text().find("Y3"), std::string::npos);
}

// What keeps failing is retried at the reader's pace, not in a loop: a read
// that fails at once every 65 ms, a missing port's discovery once a second.
// Upper bounds only, so a loaded machine cannot fail them.
struct PacingCase {
    const char* name;
    void (*fail)(FakePortSystem&, DiagnosticsCapture&);
    int (*attempts)(FakePortSystem&);
    std::chrono::milliseconds window;
    int atMost;
};
void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class ReaderPacing : public ConnectionTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(ReaderPacing, RetriesAtItsPace) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    ASSERT_TRUE(eventually([&] { return ports->readCalls() > 0; }));
    GetParam().fail(*ports, diagnostics);
    const int before = GetParam().attempts(*ports);
    std::this_thread::sleep_for(GetParam().window);
    EXPECT_LE(GetParam().attempts(*ports) - before, GetParam().atMost);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReaderPacing,
    ::testing::Values(PacingCase{"ReadsThatFailAtOnce",
                                 [](FakePortSystem& p, DiagnosticsCapture&) { p.readError = 997; },
                                 [](FakePortSystem& p) { return p.readCalls(); }, 300ms, 7},
                      PacingCase{"DiscoveryOfAMissingPort",
                                 [](FakePortSystem& p, DiagnosticsCapture& d) {
                                     p.unplug(22);
                                     ASSERT_TRUE(d.waitFor("Y1\n"));
                                 },
                                 [](FakePortSystem& p) { return static_cast<int>(p.openedPaths().size()); },
                                 600ms, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, BgapiMessagesAreNotWrittenToSerialBikes) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    const std::uint8_t header[4] = {0, 1, 3, 0};
    const std::uint8_t payload[1] = {0};
    bgapiPortOutput(4, header, 1, payload);
    EXPECT_TRUE(ports->writes().empty());
}

TEST_F(ConnectionTest, SerialWriteFailureIsReportedExceptPendingIo) {
    ports->devices = {device("COM3", "Prolific USB-to-Serial Comm Port")};
    connect();
    const std::uint8_t message[2] = {0xA0, 0x87};
    ports->writeError = 31;
    portWriteSerial(message, 2);
    ports->writeError = 997;
    portWriteSerial(message, 2);
    EXPECT_EQ(diagnostics.text(), "Connect bike\nY4: 31\n");
}

// A serial write that runs out of its time-outs completes on Windows with
// fewer bytes than asked for.
TEST_F(ConnectionTest, AWriteCutShortIsReportedAndItsRestTriedOnce) {
    struct Case {
        const char* name;
        std::deque<std::uint32_t> limits;
        std::vector<std::vector<std::uint8_t>> writes;
        const char* lines;
    };
    const Case cases[] = {
        {"the rest goes out", {2}, {{0xA0, 0x86}, {0x05}}, "Y4: 1460\n"},
        {"the rest is cut short too", {1, 1}, {{0xA0}, {0x86}}, "Y4: 1460\nY4: 1460\n"},
        {"nothing goes out", {0, 0}, {{}, {}}, "Y4: 1460\nY4: 1460\n"},
    };
    ports->devices = {device("COM3", "Prolific USB-to-Serial Comm Port")};
    connect();
    const std::uint8_t message[3] = {0xA0, 0x86, 0x05};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ports->clearWrites();
        diagnostics.clear();
        ports->limitWrites(c.limits);
        portWriteSerial(message, 3);
        EXPECT_EQ(ports->writes(), c.writes);
        EXPECT_EQ(diagnostics.text(), c.lines);
    }
}

TEST_F(ConnectionTest, ABgapiMessageCutShortRestartsTheBringUp) {
    using Bytes = std::vector<std::uint8_t>;
    // The bring-up starts with connection_disconnect(0), header and payload in one piece.
    const Bytes disconnect = {0x00, 0x01, 0x03, 0x00, 0x00};
    // A message with an array parameter goes out in two pieces.
    const std::uint8_t first[4] = {1, 2, 3, 4};
    const std::uint8_t second[2] = {5, 6};
    struct Case {
        const char* name;
        std::deque<std::uint32_t> limits;
        std::vector<Bytes> writes;
        bool restarts;
    };
    const Case cases[] = {
        {"the rest goes out", {2}, {{1, 2}, {3, 4}, {5, 6}}, false},
        {"the first piece stays cut short", {2, 1}, {{1, 2}, {3}}, true},
        {"the second piece stays cut short", {4, 1, 0}, {{1, 2, 3, 4}, {5}, {}}, true},
        {"nothing goes out", {0, 0, 0, 0}, {{}, {}, {}, {}}, false},
    };
    ports->devices = {device("COM5", "Bluegiga Bluetooth Low Energy")};
    connect();
    ASSERT_EQ(state.linkKind, BleDongle);
    ASSERT_EQ(ports->writes(), std::vector<Bytes>{disconnect});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ports->clearWrites();
        ports->limitWrites(c.limits);
        bgapiPortOutput(4, first, 2, second);
        EXPECT_EQ(ports->writes(), c.writes);
        ports->clearWrites();
        KXUpdateBike(&state, 1.0f);
        const std::vector<Bytes> restart = {disconnect};
        EXPECT_EQ(ports->writes(), c.restarts ? restart : std::vector<Bytes>());
    }
}

TEST_F(ConnectionTest, AnUpdateWhoseMessageIsCutShortFails) {
    ports->devices = {device("COM5", "Bluegiga Bluetooth Low Energy")};
    connect();
    ASSERT_EQ(state.linkKind, BleDongle);
    bikeBleLink().bleState.store(Updating);  // as a transfer sending its blocks
    update.updateStep.store(BlockSent);
    ports->limitWrites({2, 1});
    const std::uint8_t block[4] = {1, 2, 3, 4};
    bgapiPortOutput(4, block, 0, nullptr);
    diagnostics.clear();
    KXUpdateBike(&state, 1.0f);
    EXPECT_EQ(bikeBleLink().bleState.load(), Starting);
    EXPECT_EQ(update.updateStep.load(), NoUpdate);
    EXPECT_EQ(diagnostics.text(), "Z3! -1.000000\n");
    EXPECT_EQ(state.updateProgress, -1.0f);
}

TEST_F(ConnectionTest, InitDuringAConnectionClosesIt) {
    ports->devices = {device("COM4", "USB Serial Port")};
    connect();
    KXInit();
    EXPECT_EQ(recordHandOver().expectedLength.load(), 0);
    EXPECT_EQ(bikePort().portHandle.load(), kNoPort);
    EXPECT_EQ(ports->openPorts(), 0);
    connect();
    EXPECT_EQ(state.linkKind, TildeSerial);
}

TEST_F(ConnectionTest, NullRecordIsIgnored) {
    ports->devices = {device("COM4", "USB Serial Port")};
    KXConnectBike(nullptr, nullptr, 1, 1, 1);
    EXPECT_EQ(recordHandOver().expectedLength.load(), 0);
    EXPECT_TRUE(ports->openedPaths().empty());
    EXPECT_EQ(KXUpdateBike(nullptr, 1.0f), 0);
}

}  // namespace
