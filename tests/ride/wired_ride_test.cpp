// Both wired bikes ridden through the exports and the real reader thread,
// against the port test double: the receivers, the hand-over between the two
// threads and KXUpdateBike together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "link/reader_thread.h"
#include "protocols/command_protocol.h"
#include "ride/bike_commands.h"
#include "support/diagnostics_capture.h"
#include "support/fake_port_system.h"
#include "support/tilde_frame.h"

using namespace kx::test;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class WiredRideTest : public ::testing::Test {
protected:
    void SetUp() override { KXInit(); }
    void TearDown() override {
        KXCloseBike();
        KXInit();
    }

    // Calls KXUpdateBike once per simulated 20 ms frame until `count` records
    // have been consumed, recording the state after each (or gives up after a
    // generous wall-clock limit).
    std::vector<BikeState> ride(std::size_t count) {
        std::vector<BikeState> seen;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            clock += 0.02f;
            if (KXUpdateBike(&state, clock))
                seen.push_back(state);
            else
                std::this_thread::sleep_for(1ms);
        }
        return seen;
    }

    ScopedFakePorts ports;
    BikeState state{};
    float clock = 1.0f;
};

// Frames for up to 10 s of wall clock until `done` holds; every state after a
// call that returned 1 is kept.
template <class Done>
std::vector<BikeState> rideUntil(BikeState& state, float& clock, Done done) {
    std::vector<BikeState> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        clock += 0.02f;
        if (KXUpdateBike(&state, clock)) seen.push_back(state);
        if (done(state)) break;
        std::this_thread::sleep_for(1ms);
    }
    return seen;
}

bool anySeen(const std::vector<BikeState>& seen, std::uint8_t BikeState::*button) {
    for (const BikeState& s : seen)
        if (s.*button) return true;
    return false;
}

TEST_F(WiredRideTest, ABurstOfTildeFramesReachesTheHostWholeAndInOrder) {
    ports->devices = {device("COM4", "USB Serial Port")};
    KXConnectBike(&state, nullptr, 0, 0, 0);
    ASSERT_EQ(state.linkKind, TildeSerial);

    // One burst, however many frames each call takes of it: the newest counter
    // at the end, never an older one after a newer, and the press of each
    // button that only one frame carries; garbage and a frame with a bad
    // checksum are skipped.
    Bytes bad = tildeFrame(99);
    bad[21] ^= 0x01;
    ports->feed(Bytes{0x00, 0x55} + tildeFrame(0, 0xEF) + tildeFrame(8) + bad + Bytes{0x13} + tildeFrame(16) +
                tildeFrame(24, 0xF7));
    const auto seen = rideUntil(state, clock, [](const BikeState& s) { return s.crankCount == 24; });
    ASSERT_EQ(state.crankCount, 24);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].crankCount, seen[i - 1].crankCount);
    EXPECT_TRUE(anySeen(seen, &BikeState::button0));
    EXPECT_TRUE(anySeen(seen, &BikeState::button5));

    ports->feed(tildeFrame(32));
    rideUntil(state, clock, [](const BikeState& s) { return s.crankCount == 32; });
    EXPECT_GT(state.speed, 0.0f);
    EXPECT_TRUE(ports->writes().empty());  // this bike is never written to
}

TEST_F(WiredRideTest, CommandBikeRidesAndTakesCommands) {
    // Load-time state that earlier tests in this process may have moved on.
    kx::bikeCommandReceiver() = kx::CommandReceiver{};
    kx::resetBikeCommands();
    DiagnosticsCapture diagnostics;
    ports->devices = {device("COM3", "Prolific USB-to-Serial Comm Port")};
    KXConnectBike(&state, nullptr, 0, 0, 0);
    ASSERT_EQ(state.linkKind, CommandSerial);
    ASSERT_EQ(state.hardwareType, 3);

    ports->feed(Bytes{0xA0, 0x85} + Bytes{0xA0, 0x80, 0x10, 0x00} + Bytes{0xA0, 0x81, 0x08} +
                Bytes{0xA0, 0x82, 0x21, 0x00});
    const auto seen = rideUntil(state, clock, [](const BikeState& s) { return s.analogInput == 0x21; });
    ASSERT_EQ(state.analogInput, 0x21);
    EXPECT_TRUE(anySeen(seen, &BikeState::button0));  // D bit 4
    EXPECT_FALSE(anySeen(seen, &BikeState::button5));
    EXPECT_EQ(state.crankCount, 8);
    EXPECT_EQ(state.speed, 0.0f);  // the bike's first counter only seeds
    EXPECT_NEAR(state.voltage, 0.025784f, 1e-6f);
    ports->feed(Bytes{0xA0, 0x81, 0x10});
    rideUntil(state, clock, [](const BikeState& s) { return s.crankCount == 16; });
    EXPECT_GT(state.speed, 0.0f);

    KXSetResistance(40);
    KXWearingHeadset(1);
    const auto writes = ports->writes();
    EXPECT_EQ(writes, (std::vector<Bytes>{{0xA0, 0x85}, {0xA0, 0x86, 25}, {0xA0, 0x87}}));
    EXPECT_EQ(diagnostics.text().find("Y4"), std::string::npos);
}

TEST_F(WiredRideTest, CommandBikeMetMidStreamShowsOnlyTheBeatsItSends) {
    // The port opens after the bike's button message: counter messages come
    // first, on the load-time image.
    kx::bikeCommandReceiver() = kx::CommandReceiver{};
    ports->devices = {device("COM3", "Prolific USB-to-Serial Comm Port")};
    KXConnectBike(&state, nullptr, 0, 0, 0);
    ASSERT_EQ(state.linkKind, CommandSerial);

    Bytes counters;
    for (std::uint8_t n = 0; n < 40; ++n) counters = counters + Bytes{0xA0, 0x81, n};
    ports->feed(counters);
    // However the calls fold the 40 records, none of them shows a beat.
    const auto seen = rideUntil(state, clock, [](const BikeState& s) { return s.crankCount == 39; });
    ASSERT_EQ(state.crankCount, 39);
    ASSERT_FALSE(seen.empty());
    for (const BikeState& s : seen) EXPECT_EQ(s.heartRate, 0.0f) << "at " << s.recordTime;

    // A beat the bike sends counts.
    ports->feed(Bytes{0xA0, 0x83} + Bytes{0xA0, 0x81, 41});
    rideUntil(state, clock, [](const BikeState& s) { return s.crankCount == 41; });
    EXPECT_GT(state.heartRate, 0.0f);
}

// ---- the first counter after a connection or a resume ----

enum class Restart { Reconnect, Resume };

struct RestartCase {
    const char* name;
    const char* description;  // of the bike's port
    Restart restart;
    Bytes before;  // the ride before, ending at standstill
    std::size_t beforeRecords;
    Bytes after;  // the first messages after; the counter has moved on unseen
    std::size_t afterRecords;
    Bytes next;  // one step of eight counts on from there
};

const Bytes kCommandAfter = Bytes{0xA0, 0x83} + Bytes{0xA0, 0x81, 0xC8};  // a beat, then the counter

class CounterRestarts : public WiredRideTest, public ::testing::WithParamInterface<RestartCase> {
protected:
    template <class Predicate>
    static bool eventually(Predicate p) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!p() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return p();
    }
};

TEST_P(CounterRestarts, TheFirstCounterOnlySeedsTheMemory) {
    const RestartCase& c = GetParam();
    ports->devices = {device("COM4", c.description)};
    KXConnectBike(&state, nullptr, 0, 0, 0);
    ASSERT_GT(state.linkKind, 0);
    ports->feed(c.before);
    ASSERT_EQ(ride(c.beforeRecords).size(), c.beforeRecords);

    if (c.restart == Restart::Reconnect) {
        KXCloseBike();
        KXConnectBike(&state, nullptr, 0, 0, 0);
        ASSERT_GT(state.linkKind, 0);
    } else {
        PS4SetBackground(1);
        ASSERT_TRUE(eventually([&] { return ports->openPorts() == 0; }));
        PS4SetBackground(0);
        ASSERT_TRUE(
            eventually([&] { return ports->openPorts() == 1 && !kx::readerFlags().suspended.load(); }));
    }
    state.speed = 0.0f;
    ports->feed(c.after);
    for (const BikeState& seen : ride(c.afterRecords)) EXPECT_EQ(seen.speed, 0.0f);
    ports->feed(c.next);
    const auto stepped = ride(1);
    ASSERT_EQ(stepped.size(), 1u);
    EXPECT_GT(stepped[0].speed, 0.0f);
}

// A message half received when the connection ends or the port is released
// is not finished by the bytes of the next: a long one (an LFID) would
// otherwise swallow the first messages and store them as the LFID.
TEST_F(CounterRestarts, ACommandMessageCutOffByAReconnectionOrAResumeIsDropped) {
    for (Restart restart : {Restart::Reconnect, Restart::Resume}) {
        SCOPED_TRACE(restart == Restart::Reconnect ? "reconnect" : "resume");
        ports->devices = {device("COM4", "Prolific USB-to-Serial Comm Port")};
        KXConnectBike(&state, nullptr, 0, 0, 0);
        ASSERT_EQ(state.linkKind, CommandSerial);
        const auto* lfid = reinterpret_cast<const std::uint8_t*>(KXGetLFID());
        const Bytes lfidBefore(lfid, lfid + 22);
        ports->feed({0xA0, 0x89, 0x01, 0x02, 0x03});  // an LFID cut off after three bytes
        ASSERT_TRUE(eventually([&] { return ports->pending() == 0; }));
        if (restart == Restart::Reconnect) {
            KXCloseBike();
            KXConnectBike(&state, nullptr, 0, 0, 0);
        } else {
            PS4SetBackground(1);
            ASSERT_TRUE(eventually([&] { return ports->openPorts() == 0; }));
            PS4SetBackground(0);
            ASSERT_TRUE(
                eventually([&] { return ports->openPorts() == 1 && !kx::readerFlags().suspended.load(); }));
        }
        ports->feed({0xA0, 0x80, 0x10, 0x10});
        EXPECT_EQ(ride(1).size(), 1u);  // the buttons message
        EXPECT_EQ(Bytes(lfid, lfid + 22), lfidBefore);
        KXCloseBike();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, CounterRestarts,
    ::testing::Values(RestartCase{"TildeReconnect", "USB Serial Port", Restart::Reconnect, tildeFrame(8), 1,
                                  tildeFrame(60), 1, tildeFrame(68)},
                      RestartCase{"TildeResume", "USB Serial Port", Restart::Resume, tildeFrame(8), 1,
                                  tildeFrame(60), 1, tildeFrame(68)},
                      // The beat's record carries the counter the record image had before.
                      RestartCase{"CommandReconnect", "Prolific USB-to-Serial Comm Port", Restart::Reconnect,
                                  Bytes{0xA0, 0x81, 0x10}, 1, kCommandAfter, 3, Bytes{0xA0, 0x81, 0xD0}},
                      RestartCase{"CommandResume", "Prolific USB-to-Serial Comm Port", Restart::Resume,
                                  Bytes{0xA0, 0x81, 0x10}, 1, kCommandAfter, 3, Bytes{0xA0, 0x81, 0xD0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
