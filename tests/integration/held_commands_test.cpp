// A level asked for while the bike cannot take it reaches the bike once it
// can, exactly once: kxsim plays a type-3 wireless bike behind its dongle, or
// the 0xA0 bike, and reports each command it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/host_diagnostics.h"
#include "tests/integration/support/ride_loop.h"
#include "tests/integration/support/simulator_process.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kLevel = 10;
constexpr std::uint8_t kNextLevel = 11;

struct HeldCase;

class HeldCommands : public ::testing::TestWithParam<HeldCase> {
public:
    void start(std::vector<std::string> args, int32_t kind) {
        sim.emplace(std::move(args));
        ASSERT_TRUE(sim->started()) << sim->transcript();
        KXInit();
        // The last level lives as long as the library: one asked for with no
        // connection is neither sent nor held, and kLevel is new after it.
        KXSetResistance(kNextLevel);
        KXConnectBike(&state, nullptr, 1, 1, 1);
        ASSERT_EQ(state.linkKind, kind) << sim->transcript();
    }
    void TearDown() override {
        KXCloseBike();
        sim.reset();
    }

    bool frameUntil(const std::function<bool(const BikeState&)>& done) {
        return rideUntil(state, clock, done, 20s);
    }
    bool connected() {
        return frameUntil([](const BikeState& s) { return s.connected == 1; });
    }
    bool disconnected() {
        return frameUntil([](const BikeState& s) { return s.connected == 0; });
    }
    bool released() {
        return frameUntil([&](const BikeState&) { return diagnostics.count("Y1\n") > 0; });
    }
    int countLines(const std::string& fragment) const {
        int n = 0;
        for (const std::string& line : sim->lines()) n += line.find(fragment) != std::string::npos;
        return n;
    }

    std::optional<SimulatorProcess> sim;
    BikeState state{};
    HostClock clock;
    HostDiagnostics diagnostics;
};

struct HeldCase {
    const char* name;
    std::vector<std::string> args;
    int32_t kind;
    // Asks for kLevel while the bike cannot take it, and brings the ride back.
    std::function<void(HeldCommands&)> askWhileAway;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

using CommandHeld = HeldCommands;

// Then asked again once the ride is back: the bike gets the level once.
TEST_P(CommandHeld, ReachesTheBikeOnceItCanTakeIt) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().args, GetParam().kind));
    ASSERT_NO_FATAL_FAILURE(GetParam().askWhileAway(*this));
    ASSERT_TRUE(connected()) << sim->transcript();
    KXSetResistance(kLevel);

    // Commands reach the bike in the order sent: once the next level is
    // there, every earlier one would be.
    KXSetResistance(kNextLevel);
    ASSERT_TRUE(frameUntil([&](const BikeState&) {
        return countLines("host: resistance " + std::to_string(kNextLevel)) > 0;
    })) << sim->transcript();
    EXPECT_EQ(countLines("host: resistance " + std::to_string(kLevel)), 1) << sim->transcript();
    EXPECT_EQ(countLines("attclient_attribute_write 255"), 0) << sim->transcript();
}

const std::vector<std::string> kWirelessTypeThree = {"ble", "--bike", "type=3,version=9"};

INSTANTIATE_TEST_SUITE_P(
    Links, CommandHeld,
    ::testing::Values(HeldCase{"WirelessRightAfterTheConnect", kWirelessTypeThree, BleDongle,
                               [](HeldCommands&) { KXSetResistance(kLevel); }},
                      HeldCase{"WirelessWhileTheLinkComesBack", kWirelessTypeThree, BleDongle,
                               [](HeldCommands& c) {
                                   ASSERT_TRUE(c.connected()) << c.sim->transcript();
                                   ASSERT_TRUE(c.sim->runCommand("disconnect"));
                                   ASSERT_TRUE(c.disconnected());
                                   KXSetResistance(kLevel);
                               }},
                      HeldCase{"CommandBikeReleasedForBackground",
                               {"command", "--handshake", "0"},
                               CommandSerial,
                               [](HeldCommands& c) {
                                   PS4SetBackground(1);
                                   ASSERT_TRUE(c.released()) << c.diagnostics.text();
                                   KXSetResistance(kLevel);
                                   KXSetResistance(kLevel);
                                   PS4SetBackground(0);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxtest
