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

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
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

    // One ride first: the port layer's own descriptors are made on first use.
    KXInit();
    KXConnectBike(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, GetParam().kind);
    KXCloseBike();
    ASSERT_TRUE(threadsSettleAtMost(threads()));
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
            const auto end = Clock::now() + std::chrono::milliseconds(op < 98 ? below(20) : 100 + below(200));
            while (Clock::now() < end) {
                if (KXUpdateBike(&state, clock.now())) expectWhole(state);
                std::this_thread::sleep_for(std::chrono::microseconds(250 + below(750)));
            }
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

INSTANTIATE_TEST_SUITE_P(EachLink, StressTest,
                         ::testing::Values(LinkCase{"Tilde", {"tilde", "--cadence", "60"}, TildeSerial},
                                           LinkCase{"Command", {"command", "--cadence", "90"}, CommandSerial},
                                           LinkCase{"Ble", {"ble", "--bike", "type=3"}, BleDongle}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
