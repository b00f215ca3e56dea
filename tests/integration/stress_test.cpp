// Thousands of connects, closes, background switches and re-inits in random
// order with random pauses, against a simulated bike streaming on a pty, for
// each link kind. Run under TSan in CI: a data race or a deadlock fails it
// there. Besides, at no time may more than one reader run, no descriptor or
// thread may be left behind, every record must arrive whole, and a connection
// made afterwards must ride normally. Bike commands from the host's thread
// are mixed in, since the reader writes to the same port.
//
// KX_STRESS_SEED and KX_STRESS_CYCLES override the seed and the number of
// operations (to replay a failure, or to stress longer by hand).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/host_diagnostics.h"
#include "tests/integration/support/pluggable_device.h"
#include "tests/integration/support/ride_loop.h"
#include "tests/integration/support/simulator_process.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

int countEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0);  // the listing's own descriptor
}
int openDescriptors() { return countEntries("/proc/self/fd"); }
int threads() { return countEntries("/proc/self/task"); }

// What each open descriptor is, for a failure message.
std::string describeDescriptors() {
    std::string text;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return text;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
        text += std::string(e->d_name) + " -> " + target + "\n";
    }
    closedir(d);
    return text;
}

// A thread that has just been joined may linger in the listing for a moment.
bool threadsSettleAtMost(int limit, std::chrono::milliseconds grace = 2000ms) {
    const auto end = Clock::now() + grace;
    while (threads() > limit) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Sends standard output (the library's diagnostics) to /dev/null while in
// scope; test failures, which gtest prints there too, go to stderr meanwhile.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
        ::testing::UnitTest::GetInstance()->listeners().Append(&failures_);
    }
    ~QuietStdout() {
        ::testing::UnitTest::GetInstance()->listeners().Release(&failures_);
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    struct FailuresToStderr : ::testing::EmptyTestEventListener {
        void OnTestPartResult(const ::testing::TestPartResult& r) override {
            if (r.failed())
                std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?",
                             r.line_number(), r.message());
        }
    };
    int saved_;
    FailuresToStderr failures_;
};

unsigned envOr(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// Aborts with the operation under way when one exported call never returns.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              while (!done_) {
                  std::this_thread::sleep_for(50ms);
                  if (Clock::now() - Clock::time_point(Clock::duration(lastBeat_.load())) > 60s) {
                      std::fprintf(stderr, "stress: no progress for 60 s in operation %d: deadlock\n",
                                   op_.load());
                      std::abort();
                  }
              }
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }
    void beat(int op) {
        op_ = op;
        lastBeat_ = Clock::now().time_since_epoch().count();
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> op_{-1};
    std::atomic<Clock::rep> lastBeat_{Clock::now().time_since_epoch().count()};
    std::thread thread_;
};

struct LinkCase {
    const char* name;
    std::vector<std::string> simulator;
    std::int32_t kind;
};

class StressTest : public ::testing::TestWithParam<LinkCase> {
protected:
    void TearDown() override { KXCloseBike(); }

    // The record's fields as this bike sends them; anything else is a record
    // mixed from two or cut short. -1 in analogInput: nothing decoded yet.
    void expectWhole(const BikeState& s) {
        ++delivered;
        const int buttons = s.button0 + s.button1 + s.button2 + s.button3 + s.button4 + s.button5 +
                            s.button6 + s.button7 + s.button8 + s.button9;
        EXPECT_EQ(buttons, 0);
        EXPECT_GE(s.crankCount, 0);
        if (GetParam().kind == TildeSerial) {
            EXPECT_LE(s.crankCount, 127);
        } else if (GetParam().kind == CommandSerial && s.analogInput != -1) {
            if (firstAnalog == -2) firstAnalog = s.analogInput;
            EXPECT_EQ(s.analogInput, firstAnalog);
        } else if (GetParam().kind == BleDongle && s.analogInput != -1) {
            EXPECT_EQ(s.analogInput, 2048);
            EXPECT_NEAR(s.voltage, 3.9f, 0.01f);
            EXPECT_EQ(s.hardwareType, 3);
        }
    }

    // One connection first: the port layer's own descriptors are made on first use.
    void connectOnceFirst() {
        KXInit();
        KXConnectBike(&state, nullptr, 1, 1, 1);
        ASSERT_EQ(state.linkKind, GetParam().kind);
        KXCloseBike();
        ASSERT_TRUE(threadsSettleAtMost(threads()));
    }
    // Polls as a game would for `span`, with uneven frame times.
    void rideFor(std::chrono::milliseconds span, std::mt19937& random) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            if (KXUpdateBike(&state, clock.now())) expectWhole(state);
            std::this_thread::sleep_for(std::chrono::microseconds(250 + random() % 750));
        }
    }

    BikeState state{};
    kxtest::HostClock clock;
    int delivered = 0;
    int firstAnalog = -2;
};

TEST_P(StressTest, RandomLifecycleLeavesNothingBehindAndRidesOn) {
    kxtest::SimulatorProcess sim(GetParam().simulator);
    ASSERT_TRUE(sim.started()) << sim.transcript();
    // Tens of thousands of diagnostics in the lifecycle; the final ride's
    // are kept, to show why a ride that fails to start stalls.
    auto quiet = std::make_unique<QuietStdout>();

    ASSERT_NO_FATAL_FAILURE(connectOnceFirst());
    Watchdog watchdog;
    const int fdsBefore = openDescriptors();
    const int threadsBefore = threads();

    const unsigned seed = envOr("KX_STRESS_SEED", 8);
    const unsigned cycles = envOr("KX_STRESS_CYCLES", 4000);
    std::mt19937 random(seed);
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    for (unsigned i = 0; i < cycles; ++i) {
        const unsigned op = below(100);
        watchdog.beat(static_cast<int>(op));
        if (op < 25) {
            KXConnectBike(&state, nullptr, 1, 1, 1);
        } else if (op < 45) {
            KXCloseBike();
        } else if (op < 57) {
            PS4SetBackground(1);
        } else if (op < 69) {
            PS4SetBackground(0);
        } else if (op < 72) {
            KXInit();
        } else if (op < 76) {
            // Host-thread writes, against the reader's own (the 0xA0 handshake
            // answer, the BLE link's commands).
            if (op & 1)
                KXSetResistance(static_cast<std::uint8_t>(below(30)));
            else
                KXWearingHeadset(static_cast<KXBool>(below(2)));
        } else {
            // Ride a while, polling as a game would (a long ride now and then).
            rideFor(std::chrono::milliseconds(op < 98 ? below(20) : 100 + below(200)), random);
        }
        ASSERT_TRUE(threadsSettleAtMost(threadsBefore + 1))
            << "a second reader after operation " << i << " (seed " << seed << ")";
        std::this_thread::sleep_for(std::chrono::microseconds(below(2000)));
    }

    KXCloseBike();
    watchdog.beat(-1);
    EXPECT_TRUE(threadsSettleAtMost(threadsBefore))
        << threads() << " threads, " << threadsBefore << " before";
    EXPECT_EQ(openDescriptors(), fdsBefore) << describeDescriptors();
    quiet.reset();  // its saved descriptor was counted in fdsBefore

    // The next connection rides as if nothing had happened.
    KXInit();
    KXConnectBike(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, GetParam().kind);
    const auto records = kxtest::collectRecords(state, clock, 20, 30s);
    for (const auto& r : records) expectWhole(r.state);
    KXCloseBike();
    EXPECT_EQ(records.size(), 20u) << sim.transcript();
    EXPECT_GT(delivered, 0);
    std::fprintf(stderr, "stress %s: %u operations (seed %u), %d records delivered\n", GetParam().name,
                 cycles, seed, delivered);
}

// Background releases and resumes, the device going away and coming back
// under the same KX_PORTS entry, firmware updates and the bike dropping the
// link during them, at random points of bring-up and ride. However they
// interleave, at most one reader runs, nothing is left behind, and once the
// device is back and the port resumed, the ride goes on by itself.
TEST_P(StressTest, RandomReleasesLossesAndUpdatesRideOn) {
    const bool wireless = GetParam().kind == BleDongle;
    kxtest::PluggableDevice device("kx-stress");
    ASSERT_TRUE(device.plugIn(GetParam().simulator));
    const std::string image = (device.directory() / "image.bin").string();
    {
        std::ofstream out(image, std::ios::binary);
        for (int i = 0; i < 48; ++i) out.put(static_cast<char>(i * 7));  // three blocks: updates finish often
    }
    kxtest::HostDiagnostics diagnostics(80);  // the latest lines, for a failure message

    ASSERT_NO_FATAL_FAILURE(connectOnceFirst());
    Watchdog watchdog;
    const int threadsBefore = threads();

    const unsigned seed = envOr("KX_STRESS_SEED", 11);
    const unsigned cycles = envOr("KX_STRESS_CYCLES", 4000) / 8;
    std::mt19937 random(seed);
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    KXConnectBike(&state, nullptr, 1, 1, 1);
    for (unsigned i = 0; i < cycles; ++i) {
        const unsigned op = below(100);
        watchdog.beat(static_cast<int>(op));
        if (op < 12) {
            PS4SetBackground(1);
        } else if (op < 26) {
            PS4SetBackground(0);
        } else if (op < 29) {
            device.pullOut();
        } else if (op < 34) {
            if (!device.pluggedIn()) {
                ASSERT_TRUE(device.plugIn(GetParam().simulator));
            }
        } else if (op < 40) {
            KXReprogramBike(image.c_str());
        } else if (op < 44) {
            if (wireless && device.pluggedIn()) device.sim->sendCommand("disconnect");
        } else if (op < 47) {
            KXSetResistance(static_cast<std::uint8_t>(below(30)));
        } else if (op < 49) {
            KXCloseBike();
            KXConnectBike(&state, nullptr, 1, 1, 1);  // finds nothing while the device is away
        } else {
            rideFor(std::chrono::milliseconds(op < 95 ? below(30) : 200 + below(400)), random);
        }
        ASSERT_TRUE(threadsSettleAtMost(threadsBefore + 1))
            << "a second reader after operation " << i << " (seed " << seed << ")";
    }

    // The device back and the port resumed: the same connection rides on.
    if (!device.pluggedIn()) {
        ASSERT_TRUE(device.plugIn(GetParam().simulator));
    }
    PS4SetBackground(0);
    if (state.linkKind != GetParam().kind) KXConnectBike(&state, nullptr, 1, 1, 1);
    watchdog.beat(-2);
    const bool connected = kxtest::rideUntil(
        state, clock, [](const BikeState& s) { return s.connected == 1; }, 60s);
    EXPECT_TRUE(connected) << device.sim->transcript() << "library:\n" << diagnostics.text();
    if (connected) {
        const auto records = kxtest::collectRecords(state, clock, 20, 60s);
        for (const auto& r : records) expectWhole(r.state);
        EXPECT_EQ(records.size(), 20u) << device.sim->transcript();
    }
    KXCloseBike();
    watchdog.beat(-1);
    EXPECT_TRUE(threadsSettleAtMost(threadsBefore))
        << threads() << " threads, " << threadsBefore << " before";
    std::fprintf(stderr, "stress %s with losses: %u operations (seed %u), %d records delivered\n",
                 GetParam().name, cycles, seed, delivered);
}

// Loaded images meeting the two moments the reader changes the update's
// state on its own: the bike's identification (a load made during a
// reconnection) and a cut-off of the link (a release or a disconnection just
// as the transfer starts). However they interleave, no update is pending
// while the bike counts as connected (it would be sent with the ride going
// on), and every load ends visibly: sent, failed ("Z3!") or reported as not
// sent.
TEST(UpdateStress, LoadsMeetingIdentificationAndCutOffsEndVisibly) {
    const std::string notSent = "Firmware not sent: the link to the bike ended before the update began\n";
    const std::string failed = "Z3! -1.000000\n";
    kxtest::SimulatorProcess sim({"ble", "--bike", "type=1,version=9"});
    ASSERT_TRUE(sim.started()) << sim.transcript();
    const std::string image =
        (std::filesystem::temp_directory_path() / ("kx-update-stress-" + std::to_string(::getpid()) + ".bin"))
            .string();
    {
        std::ofstream out(image, std::ios::binary);
        for (int i = 0; i < 48; ++i) out.put(static_cast<char>(i * 7));  // three blocks
    }
    auto quiet = std::make_unique<QuietStdout>();
    kxtest::HostDiagnostics diagnostics;
    Watchdog watchdog;

    // Host time that a test may move ahead (the start delay is 1 s of it).
    kxtest::HostClock wall;
    float skipped = 0.0f;
    BikeState state{};
    bool pendingWhileConnected = false;
    const auto frame = [&] {
        KXUpdateBike(&state, wall.now() + skipped);
        if (state.connected == 1 && state.updateProgress > 0.0f) pendingWhileConnected = true;
    };
    const auto frameUntil = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > end) return false;
            frame();
            std::this_thread::sleep_for(200us);
        }
        return true;
    };

    KXInit();
    KXConnectBike(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, BleDongle);

    const unsigned seed = envOr("KX_STRESS_SEED", 5);
    const unsigned cycles = std::max(4u, envOr("KX_STRESS_CYCLES", 4000) / 100);
    std::mt19937 random(seed);
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    int sent = 0;
    for (unsigned i = 0; i < cycles; ++i) {
        watchdog.beat(static_cast<int>(i));
        // Host time is moved on only while the bike streams: a bring-up
        // watches its own answers on that clock.
        const auto streamingWithoutUpdate = [&] {
            if (!frameUntil([&] { return state.connected == 1; }, 30s)) return false;
            if (state.updateProgress != 0.0f) skipped += 3.5f;  // past a failure's display
            return frameUntil([&] { return state.connected == 1 && state.updateProgress == 0.0f; }, 30s);
        };
        ASSERT_TRUE(streamingWithoutUpdate())
            << "cycle " << i << " (seed " << seed << ") connected " << int(state.connected) << " progress "
            << state.updateProgress << "\n"
            << sim.transcript() << "library:\n"
            << diagnostics.text();
        const int version = state.firmwareVersion;
        const int ends = diagnostics.count(notSent) + diagnostics.count(failed);
        const unsigned kind = below(3);
        if (kind == 0) {
            // Loaded while the link comes back: before, during or after the identification.
            sim.sendCommand("disconnect");
            const auto until = Clock::now() + std::chrono::microseconds(below(150000));
            while (Clock::now() < until) frame();
            KXReprogramBike(image.c_str());
        } else {
            KXReprogramBike(image.c_str());
            frame();  // the start delay begins
            skipped += 1.01f;
            // Cut off at about the moment the next frame starts the transfer.
            if (kind == 1)
                PS4SetBackground(1);
            else
                sim.sendCommand("disconnect");
            std::this_thread::sleep_for(std::chrono::microseconds(below(400)));
            frame();
            if (kind == 1) {
                std::this_thread::sleep_for(std::chrono::microseconds(below(3000)));
                PS4SetBackground(0);
            }
        }
        // Sent in full: seen done, or the bike took it all before the link
        // dropped (which counts as its restart).
        const auto transfersDone = [&] {
            int n = 0;
            for (const std::string& line : sim.lines())
                n += line.find("bike: update done") != std::string::npos;
            return n;
        };
        const int transfersBefore = transfersDone();
        bool done = false;
        const bool ended = frameUntil(
            [&] {
                done = done || state.updateProgress == 1.0f || state.firmwareVersion > version ||
                       transfersDone() > transfersBefore;
                return done || diagnostics.count(notSent) + diagnostics.count(failed) > ends;
            },
            30s);
        EXPECT_TRUE(ended) << "a load that ended without a word in cycle " << i << " (seed " << seed << ")";
        sent += done;
        EXPECT_FALSE(pendingWhileConnected) << "an update pending while connected, cycle " << i;
        if (!ended || pendingWhileConnected) break;
    }
    watchdog.beat(-1);
    KXCloseBike();
    std::filesystem::remove(image);
    quiet.reset();
    std::fprintf(stderr, "update stress: %u loads (seed %u), %d sent, %d not sent, %d failed\n", cycles, seed,
                 sent, diagnostics.count(notSent), diagnostics.count(failed));
}

INSTANTIATE_TEST_SUITE_P(EachLink, StressTest,
                         ::testing::Values(LinkCase{"Tilde", {"tilde", "--cadence", "60"}, TildeSerial},
                                           LinkCase{"Command", {"command", "--cadence", "90"}, CommandSerial},
                                           LinkCase{"Ble", {"ble", "--bike", "type=3"}, BleDongle}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
