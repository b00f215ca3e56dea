// Firmware update over the air end to end: an image file loaded with
// KXReprogramBike goes to a wireless bike played by kxsim, whose loader
// takes it, refuses it or stops answering.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// Every test runs with the bike's status before the write's completion and after it.
class WirelessUpdate : public RideTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        image.resize(6144);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    void TearDown() override {
        RideTest::TearDown();
        std::filesystem::remove(path);
    }

    float now() const { return clock.now() + offset; }
    // Frames about every millisecond until `done` holds after a call.
    bool frameUntil(const std::function<bool(const BikeState&)>& done,
                    std::chrono::milliseconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            KXUpdateBike(&state, now());
            if (done(state)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    void rideToAStreamingBike(const std::vector<std::string>& loaderFlags) {
        std::vector<std::string> args = {"ble", "--bike", "type=1,version=9", "--order", GetParam()};
        args.insert(args.end(), loaderFlags.begin(), loaderFlags.end());
        ASSERT_NO_FATAL_FAILURE(startRide(args, BleDongle));
        ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 1; })) << sim->transcript();
        ASSERT_EQ(state.firmwareVersion, 9);
    }

    std::vector<std::uint8_t> image;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kx-update-" + std::to_string(::getpid()) + ".bin"))
            .string();
    float offset = 0.0f;  // host time skipped ahead of the wall clock
};

std::string fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t hash = 2166136261u;
    for (std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
    return text;
}

TEST_P(WirelessUpdate, WholeImageReachesTheBikeWhichComesBackWithItsNewVersion) {
    ASSERT_NO_FATAL_FAILURE(rideToAStreamingBike({"--new-version", "10"}));
    KXReprogramBike(path.c_str());

    std::vector<float> progress;
    ASSERT_TRUE(frameUntil([&](const BikeState& s) {
        if (progress.empty() || s.updateProgress != progress.back()) progress.push_back(s.updateProgress);
        return s.updateProgress == 1.0f;
    })) << sim->transcript();
    EXPECT_EQ(state.connected, 0);  // not ready while the update runs
    ASSERT_GE(progress.size(), 3u);
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_GT(progress[i], progress[i - 1]);
        EXPECT_LE(progress[i], 384.0f / 386.0f);
    }
    EXPECT_TRUE(sim->waitForLine("bike: update done 384 blocks", 10s));
    EXPECT_TRUE(sim->waitForLine("bike: image fnv1a " + fnv1a(image), 10s)) << sim->transcript();

    // The bike restarts and drops the link; the new bring-up finds version 10.
    ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 1 && s.firmwareVersion == 10; }))
        << sim->transcript();
    EXPECT_EQ(state.updateProgress, 0.0f);
}

TEST_P(WirelessUpdate, RefusedStartIsReportedOnceAndTheRideGoesOn) {
    ASSERT_NO_FATAL_FAILURE(rideToAStreamingBike({"--loader", "refuse"}));
    kxtest::HostDiagnostics diagnostics;
    KXReprogramBike(path.c_str());
    ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress == -1.0f; }))
        << sim->transcript();
    const float failedAt = now();
    // Shown for 3 s of host time, while the bike is connected and its records decoded again.
    const auto records = collectRecords(state, clock, 20, 10s);
    ASSERT_EQ(records.size(), 20u);
    for (const DeliveredRecord& r : records) {
        EXPECT_EQ(r.state.connected, 1);
        if (r.time < failedAt + 2.9f) {
            EXPECT_EQ(r.state.updateProgress, -1.0f);
        }
    }
    EXPECT_GT(records.back().state.recordTime, records.front().state.recordTime);
    ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress == 0.0f; }, 10s));
    EXPECT_EQ(diagnostics.count("Z3! -1.000000\n"), 1) << diagnostics.text();
    EXPECT_EQ(diagnostics.count("Z2!\n"), 0);
    EXPECT_EQ(state.firmwareVersion, 9);
}

// A release during the transfer ends it as a failed update; after the resume
// the same bike streams again.
TEST_P(WirelessUpdate, ReleaseDuringTheTransferEndsItAsAFailedUpdate) {
    ASSERT_NO_FATAL_FAILURE(rideToAStreamingBike({}));
    kxtest::HostDiagnostics diagnostics;
    KXReprogramBike(path.c_str());
    ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress > 0.0f; })) << sim->transcript();
    PS4SetBackground(1);
    ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress == -1.0f; }, 10s));
    PS4SetBackground(0);
    ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 1; })) << sim->transcript();
    EXPECT_EQ(state.firmwareVersion, 9);
    EXPECT_EQ(diagnostics.count("Z3! -1.000000\n"), 1) << diagnostics.text();
    EXPECT_EQ(collectRecords(state, clock, 5, 10s).size(), 5u);
}

// A transfer that stalls, a bike that drops the link mid-transfer and one
// that never restarts once done all end as a refusal does: "Z3! -1.000000"
// once, progress -1 for 3 s of host time, then the bike streams again.
TEST_P(WirelessUpdate, EveryFailedUpdateIsReportedOnceAndTheRideGoesOn) {
    struct Case {
        const char* name;
        std::vector<std::string> loaderFlags;
        std::function<void()> fail;  // once the transfer runs
    };
    const Case cases[] = {
        {"Stalled",
         {"--loader", "stall:5"},
         [this] {
             ASSERT_TRUE(sim->waitForLine("block 5", 20s)) << sim->transcript();
             // Progress stops at block 5: six of 386 steps.
             ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress == 6.0f / 386.0f; }));
             offset += 5.5f;
         }},
        {"BikeDisconnected",
         {},
         [this] {
             ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress > 0.05f; }));
             ASSERT_TRUE(sim->runCommand("disconnect"));
         }},
        {"DoneButNeverRestarted",
         {"--loader", "norestart"},
         [this] {
             ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress == 1.0f; }))
                 << sim->transcript();
             offset += 10.5f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(rideToAStreamingBike(c.loaderFlags));
        kxtest::HostDiagnostics diagnostics;
        KXReprogramBike(path.c_str());
        ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress > 0.0f; }))
            << sim->transcript();
        EXPECT_EQ(state.connected, 0);
        ASSERT_NO_FATAL_FAILURE(c.fail());
        ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress == -1.0f; }, 10s))
            << sim->transcript() << "library printed:\n"
            << diagnostics.text();
        const float failedAt = now();
        // Streaming again, -1 until 3 s have passed, then 0.
        ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.connected == 1; })) << sim->transcript();
        if (now() < failedAt + 2.9f) {
            EXPECT_EQ(state.updateProgress, -1.0f);
        }
        offset += 3.0f;
        ASSERT_TRUE(frameUntil([](const BikeState& s) { return s.updateProgress == 0.0f; }, 10s));
        EXPECT_EQ(state.firmwareVersion, 9);
        const float before = state.recordTime;
        EXPECT_TRUE(frameUntil([&](const BikeState& s) { return s.recordTime > before; }, 10s));
        EXPECT_EQ(diagnostics.count("Z3! -1.000000\n"), 1) << diagnostics.text();
        KXCloseBike();
        sim.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, WirelessUpdate, ::testing::Values("status-first", "completion-first"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "status-first" ? "StatusFirst"
                                                                              : "CompletionFirst";
                         });

}  // namespace
}  // namespace kxtest
