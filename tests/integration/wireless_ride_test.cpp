// Wireless bikes end to end: kxsim plays the BLE dongle with bikes in range
// on a pty; the library brings the link up through the exports, identifies
// the bike, streams its records, fetches the LFID and sends commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "KXPlugin.h"
#include "tests/integration/support/ride_fixture.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;

// The host's clock, which a test may move forward (time limits of the link
// are measured on it, never on the wall clock).
class SteppableClock {
public:
    float now() const { return base_.now() + offset_; }
    void skip(float seconds) { offset_ += seconds; }

private:
    HostClock base_;
    float offset_ = 0.0f;
};

class WirelessRide : public RideTest {
protected:
    // Frames about every millisecond until `done` holds after a call.
    bool frameUntil(const std::function<bool(const BikeState&)>& done,
                    std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            KXUpdateBike(&state, hostTime.now());
            if (done(state)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    bool connectedTo(const BikeAddress& bike, std::chrono::milliseconds timeout = 20s) {
        return frameUntil(
            [&](const BikeState& s) {
                return s.connected == 1 && std::equal(bike.bytes, bike.bytes + 6, s.identity);
            },
            timeout);
    }
    bool recordsFlow() {
        const float before = state.recordTime;
        return frameUntil([&](const BikeState& s) { return s.recordTime > before; });
    }
    // Everything the host wrote since line `from`, from the "rx" lines.
    std::string hostBytesSince(std::size_t from) const {
        std::string bytes;
        const std::vector<std::string> lines = sim->lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind("rx ", 0) == 0) {
                if (!bytes.empty()) bytes += ' ';
                bytes.append(lines[i], 3);
            }
        return bytes;
    }
    // Lines from `from` on that contain `fragment`.
    int countLines(const std::string& fragment, std::size_t from = 0) const {
        int n = 0;
        const std::vector<std::string> lines = sim->lines();
        for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].find(fragment) != std::string::npos;
        return n;
    }

    SteppableClock hostTime;
};

const BikeAddress kFirstBike = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
const BikeAddress kSecondBike = {{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

TEST_F(WirelessRide, BringUpSendsTheStartChainAndStreamsRecords) {
    ASSERT_NO_FATAL_FAILURE(
        startRide({"ble", "--log-rx", "--bike", "type=1,version=7,cadence=60"}, BleDongle));
    EXPECT_EQ(state.connected, 0);
    ASSERT_TRUE(connectedTo(kFirstBike)) << sim->transcript();
    EXPECT_EQ(state.hardwareType, 1);
    EXPECT_EQ(state.firmwareVersion, 7);
    EXPECT_EQ(hostBytesSince(0),
              "00 01 03 00 00 "                 // connection_disconnect 0
              "00 00 06 04 "                    // gap_end_procedure
              "00 02 06 01 00 00 "              // gap_set_mode 0 0
              "00 06 07 01 00 00 00 00 00 00 "  // hardware_set_soft_timer 0 0 0
              "00 05 06 07 c8 00 c8 00 01 "     // gap_set_scan_parameters 200 200 1
              "00 01 06 02 01 "                 // gap_discover 1
              "00 0f 06 03 10 20 30 40 50 60 00 20 00 30 00 00 01 00 00 "  // gap_connect_direct
              "00 06 04 05 00 19 00 02 01 00 "                             // notifications on, handle 24
              "00 03 04 04 00 15 00 "                                      // read of handle 21
              "00 06 04 05 00 20 00 02 01 00 "                             // notifications on, handle 31
              "00 03 04 04 00 20 00");                                     // read of handle 32

    // 8-byte records at 60 rpm: the middle speed over a stretch of records.
    std::vector<float> speeds;
    frameUntil([&](const BikeState& s) {
        if (s.recordTime > 0.0f && s.speed > 0.0f) speeds.push_back(s.speed);
        return speeds.size() >= 400;
    });
    ASSERT_FALSE(speeds.empty());
    std::nth_element(speeds.begin(), speeds.begin() + static_cast<std::ptrdiff_t>(speeds.size() / 2),
                     speeds.end());
    EXPECT_NEAR(speeds[speeds.size() / 2], speedAtCadence(60), 0.2f * speedAtCadence(60));
}

TEST_F(WirelessRide, BringUpOverASlowLineIsNeverRestarted) {
    // Every answer of the dongle comes the line's latency late, and the
    // host's clock reads 1000 s from its first frame on (the link started at
    // connect, before any frame): the bring-up runs through once.
    hostTime.skip(1000.0f);
    for (const char* latency : {"100", "500"}) {
        SCOPED_TRACE(std::string("latency ") + latency + " ms");
        ASSERT_NO_FATAL_FAILURE(
            startRide({"ble", "--latency", latency, "--bike", "type=1,version=9"}, BleDongle));
        ASSERT_TRUE(connectedTo(kFirstBike, 60s)) << sim->transcript();
        EXPECT_TRUE(recordsFlow());
        EXPECT_EQ(countLines("host: connection_disconnect"), 1) << sim->transcript();
        KXCloseBike();
        sim.reset();
    }
}

TEST_F(WirelessRide, SilentDongleIsRestartedOncePerThreeSeconds) {
    ASSERT_NO_FATAL_FAILURE(startRide({"ble", "--paused", "--bike", "type=1"}, BleDongle));
    // 10 s of host time or more (the wall clock runs on) in frames of 50 ms.
    const float start = hostTime.now();
    for (int frame = 0; frame < 200; ++frame) {
        KXUpdateBike(&state, hostTime.now());
        hostTime.skip(0.05f);
        std::this_thread::sleep_for(1ms);
    }
    const float span = hostTime.now() - start;
    // The start, then a restart after each 3 s: wait for the lines to come in.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (countLines("host: connection_disconnect") < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    const int restarts = countLines("host: connection_disconnect") - 1;
    EXPECT_GE(restarts, 3) << sim->transcript();
    EXPECT_LE(restarts, static_cast<int>(span / 3.0f)) << "in " << span << " s\n" << sim->transcript();
}

TEST_F(WirelessRide, EachHardwareTypeIsIdentifiedAndStreams) {
    for (int type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(
            startRide({"ble", "--bike", "type=" + std::to_string(type) + ",version=9"}, BleDongle));
        ASSERT_TRUE(connectedTo(kFirstBike)) << sim->transcript();
        EXPECT_EQ(state.hardwareType, type);
        EXPECT_EQ(state.firmwareVersion, 9);
        EXPECT_TRUE(recordsFlow());  // 3-byte records for type 2, 8-byte for the others
        KXCloseBike();
        sim.reset();
    }
}

TEST_F(WirelessRide, TypeThreeBikeGivesItsLfidAndTakesCommands) {
    ASSERT_NO_FATAL_FAILURE(startRide({"ble", "--bike", "type=3,version=9"}, BleDongle));
    hostTime.skip(20.0f);  // the LFID is asked for at most every 10 s of host time
    ASSERT_TRUE(connectedTo(kFirstBike)) << sim->transcript();
    // The reader writes the LFID while the host may look: poll its first byte
    // with an atomic load, then read the whole record after two later records,
    // whose hand-over orders the reader's writes before the host's reads.
    const auto* lfidBytes = reinterpret_cast<const std::uint8_t*>(KXGetLFID());
    ASSERT_TRUE(frameUntil([&](const BikeState&) {
        return __atomic_load_n(&lfidBytes[0], __ATOMIC_ACQUIRE) != 0;
    })) << sim->transcript();
    ASSERT_TRUE(recordsFlow());
    ASSERT_TRUE(recordsFlow());
    const LfidRecord* lfid = KXGetLFID();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lfid->bytes), 13), "SIM-LFID-0001");
    EXPECT_EQ(lfid->word, 0x12345678u);
    EXPECT_EQ(lfid->halfWord, 0x0102);

    KXSetResistance(11);
    KXSetResistance(12);
    KXWearingHeadset(2);
    KXWearingHeadset(0);
    EXPECT_TRUE(sim->waitForLine("host: resistance 12", 10s)) << sim->transcript();
    EXPECT_TRUE(sim->waitForLine("host: headset on", 10s));
    EXPECT_TRUE(sim->waitForLine("host: headset off", 10s));
}

TEST_F(WirelessRide, OtherTypesTakeNoCommands) {
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(
            startRide({"ble", "--bike", "type=" + std::to_string(type) + ",version=9"}, BleDongle));
        ASSERT_TRUE(connectedTo(kFirstBike)) << sim->transcript();
        KXSetResistance(static_cast<uint8_t>(20 + type));
        KXWearingHeadset(1);
        // The disconnect of the close follows the commands on the port: once
        // the bike has seen it, it would have seen them.
        const std::size_t mark = sim->lineCount();
        KXCloseBike();
        ASSERT_TRUE(sim->waitForLine("host: connection_disconnect 0", 10s, mark));
        EXPECT_EQ(countLines("host: resistance"), 0) << sim->transcript();
        EXPECT_EQ(countLines("host: headset"), 0);
        EXPECT_EQ(countLines("host: attclient_attribute_write 0 17"), 0);
        sim.reset();
    }
}

TEST_F(WirelessRide, LinkComesBackToTheSameBikeAfterADisconnection) {
    // The wanted bike is the second of two in range; the first advertises first.
    sim.emplace(
        std::vector<std::string>{"ble", "--bike", "type=1,version=9/type=1,version=9,addr=A1B2C3D4E5F6"});
    ASSERT_TRUE(sim->started()) << sim->transcript();
    KXInit();
    KXConnectBike(&state, &kSecondBike, 1, 1, 1);
    ASSERT_EQ(state.linkKind, BleDongle);
    ASSERT_TRUE(connectedTo(kSecondBike)) << sim->transcript();

    const std::size_t mark = sim->lineCount();
    ASSERT_TRUE(sim->runCommand("disconnect"));
    ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 0; }));
    ASSERT_TRUE(connectedTo(kSecondBike)) << sim->transcript();
    EXPECT_EQ(countLines("host: gap_connect_direct", mark), 1);
    EXPECT_EQ(countLines("host: gap_connect_direct A1B2C3D4E5F6", mark), 1) << sim->transcript();
    EXPECT_TRUE(recordsFlow());
}

TEST_F(WirelessRide, ProtocolErrorRestartsTheLink) {
    ASSERT_NO_FATAL_FAILURE(startRide({"ble", "--bike", "type=1,version=9"}, BleDongle));
    ASSERT_TRUE(connectedTo(kFirstBike)) << sim->transcript();
    const std::size_t mark = sim->lineCount();
    ASSERT_TRUE(sim->runCommand("protocolerror"));
    ASSERT_TRUE(sim->waitForLine("host: gap_discover 1", 10s, mark)) << sim->transcript();
    ASSERT_TRUE(connectedTo(kFirstBike)) << sim->transcript();
    EXPECT_TRUE(recordsFlow());
}

TEST_F(WirelessRide, CloseSendsTheDisconnect) {
    ASSERT_NO_FATAL_FAILURE(startRide({"ble", "--log-rx", "--bike", "type=1,version=9"}, BleDongle));
    ASSERT_TRUE(connectedTo(kFirstBike)) << sim->transcript();
    // From the line after the simulator has shown every byte the bring-up
    // sent: a count taken earlier may fall before the last of them.
    const std::optional<std::size_t> after = sim->linesAfterHostInput();
    ASSERT_TRUE(after) << sim->transcript();
    const std::size_t mark = *after;
    KXCloseBike();
    ASSERT_TRUE(sim->waitForLine("host: connection_disconnect 0", 10s, mark)) << sim->transcript();
    EXPECT_EQ(hostBytesSince(mark).substr(0, 14), "00 01 03 00 00");
    EXPECT_FALSE(KXUpdateBike(&state, hostTime.now()));
}

}  // namespace
}  // namespace kxtest
