#pragma once
// Test fixture of an end-to-end ride: a simulator on a pty, the library
// initialised and connected to it through the real exports, and both taken
// down in the right order afterwards (the library's connection first, so its
// reader never meets a vanished device).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/ride_loop.h"
#include "tests/integration/support/simulator_process.h"

namespace kxtest {

class RideTest : public ::testing::Test {
protected:
    // Starts kxsim with `args`, then KXInit and KXConnectBike (no wanted bike,
    // every service accepted); fails the test unless the link is `expectedKind`.
    // Call through ASSERT_NO_FATAL_FAILURE.
    void startRide(std::vector<std::string> args, int32_t expectedKind) {
        sim.emplace(std::move(args));
        ASSERT_TRUE(sim->started()) << sim->transcript();
        KXInit();
        KXConnectBike(&state, nullptr, 1, 1, 1);
        ASSERT_EQ(state.linkKind, expectedKind) << sim->transcript();
    }

    void TearDown() override {
        KXCloseBike();
        sim.reset();
    }

    std::optional<SimulatorProcess> sim;
    BikeState state{};
    HostClock clock;
};

}  // namespace kxtest
