// Faults a ride meets in the field, against kxsim on a pty: the device goes
// away in the middle of a stream and comes back as a new device, another
// program holds the port, and a firmware update loses the bike's connection
// half way. In each case the library reports what happened, keeps running,
// and the next connection rides.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/ride_loop.h"
#include "tests/integration/support/simulator_process.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Standard output (the library's diagnostics) into a file that the test can
// look at while the ride goes on.
class StdoutFile {
public:
    StdoutFile() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        std::FILE* f = std::tmpfile();
        file_ = dup(fileno(f));
        std::fclose(f);
        dup2(file_, STDOUT_FILENO);
    }
    ~StdoutFile() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(file_);
    }
    std::string text() const {
        std::fflush(stdout);
        std::string out;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(file_, buffer, sizeof buffer, at);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }
    // Rides on (KXUpdateBike about every millisecond) until `fragment` is written.
    bool rideUntilWritten(BikeState& state, const HostClock& clock, const std::string& fragment,
                          std::chrono::milliseconds timeout = 10s) const {
        return rideUntil(
            state, clock, [&](const BikeState&) { return text().find(fragment) != std::string::npos; },
            timeout);
    }

private:
    int saved_ = -1;
    int file_ = -1;
};

struct LinkCase {
    const char* name;
    std::vector<std::string> simulator;
    std::int32_t kind;
    // A wired bike streams again as soon as its port is reopened; the wireless
    // link first has to find that the new dongle knows no connection.
    bool streamsAfterReopen;
};

const LinkCase kLinks[] = {
    {"Tilde", {"tilde", "--cadence", "60"}, TildeSerial, true},
    {"Command", {"command", "--cadence", "90"}, CommandSerial, true},
    {"Ble", {"ble"}, BleDongle, false},
};

class FaultsTest : public ::testing::TestWithParam<LinkCase> {
protected:
    void TearDown() override { KXCloseBike(); }

    void startSimulator() {
        sim.emplace(GetParam().simulator);
        ASSERT_TRUE(sim->started()) << sim->transcript();
    }
    void connect() { KXConnectBike(&state, nullptr, 1, 1, 1); }
    void expectRecordsFlow() {
        const auto records = collectRecords(state, clock, 5, 30s);
        EXPECT_EQ(records.size(), 5u) << sim->transcript();
    }

    std::optional<SimulatorProcess> sim;
    BikeState state{};
    HostClock clock;
};

TEST_P(FaultsTest, DeviceGoneMidStreamIsReportedAndANewDeviceRides) {
    StdoutFile out;
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    KXInit();
    connect();
    ASSERT_EQ(state.linkKind, GetParam().kind);
    ASSERT_NO_FATAL_FAILURE(expectRecordsFlow());

    // The device goes away: its end of the line hangs up.
    ASSERT_TRUE(sim->sendCommand("end"));
    ASSERT_TRUE(sim->waitForExit(10s)) << sim->transcript();
    EXPECT_TRUE(out.rideUntilWritten(state, clock, "Y3: 5\n")) << out.text();  // EIO, and the reader reads on

    // It comes back as a new device (another pty). A release and reopen of
    // the port finds it without a new connection.
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    PS4SetBackground(1);
    PS4SetBackground(0);
    EXPECT_TRUE(out.rideUntilWritten(state, clock, "Z5!\n")) << out.text();
    if (GetParam().streamsAfterReopen) {
        ASSERT_NO_FATAL_FAILURE(expectRecordsFlow());
    }

    // And the next connection rides.
    KXCloseBike();
    connect();
    ASSERT_EQ(state.linkKind, GetParam().kind);
    ASSERT_NO_FATAL_FAILURE(expectRecordsFlow());
}

TEST_P(FaultsTest, PortHeldByAnotherProgramIsNotFoundUntilItLetsGo) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    // Another program opens the port and locks it, as a terminal program would.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const std::string path = sim->hostPath();
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        [[maybe_unused]] ssize_t w = write(ready[1], &ok, 1);
        char c;
        [[maybe_unused]] ssize_t r = read(release[0], &c, 1);  // until the test closes its end
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 1);

    KXInit();
    connect();
    EXPECT_EQ(state.linkKind, NotFound);
    EXPECT_EQ(state.connected, 0);
    EXPECT_FALSE(KXUpdateBike(&state, clock.now()));

    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    connect();
    ASSERT_EQ(state.linkKind, GetParam().kind);
    ASSERT_NO_FATAL_FAILURE(expectRecordsFlow());
}

INSTANTIATE_TEST_SUITE_P(EachLink, FaultsTest, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// The bike drops the connection while an image is half sent: the update ends
// without success, the link brings the bike up again with its old firmware,
// it streams, and the next connection rides too.
TEST(FirmwareUpdateFault, ConnectionLostHalfWayEndsTheUpdateAndTheBikeComesBack) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kx-fault-" + std::to_string(::getpid()) + ".bin"))
            .string();
    std::vector<char> image(2048);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));

    SimulatorProcess sim({"ble", "--bike", "type=1,version=9"});
    ASSERT_TRUE(sim.started()) << sim.transcript();
    HostClock clock;
    BikeState state{};
    KXInit();
    KXConnectBike(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, BleDongle);
    ASSERT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.connected == 1; }, 30s))
        << sim.transcript();

    KXReprogramBike(path.c_str());
    ASSERT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.updateProgress > 0.0f; }, 30s))
        << sim.transcript();
    ASSERT_TRUE(sim.waitForLine("28 block 20", 30s)) << sim.transcript();
    ASSERT_TRUE(sim.runCommand("disconnect"));

    std::vector<float> progress;
    ASSERT_TRUE(rideUntil(
        state, clock,
        [&](const BikeState& s) {
            if (progress.empty() || progress.back() != s.updateProgress) progress.push_back(s.updateProgress);
            return s.connected == 1;
        },
        30s))
        << sim.transcript();
    EXPECT_EQ(state.firmwareVersion, 9);
    for (float p : progress) EXPECT_LT(p, 1.0f) << "a lost update never counts as done";
    // Shown as failed for a while, then no update.
    EXPECT_NE(std::find(progress.begin(), progress.end(), -1.0f), progress.end());
    EXPECT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.updateProgress == 0.0f; }, 30s));
    const auto records = collectRecords(state, clock, 5, 30s);
    EXPECT_EQ(records.size(), 5u) << sim.transcript();

    KXCloseBike();
    KXConnectBike(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, BleDongle);
    EXPECT_TRUE(rideUntil(
        state, clock, [](const BikeState& s) { return s.connected == 1; }, 30s))
        << sim.transcript();
    EXPECT_EQ(collectRecords(state, clock, 5, 30s).size(), 5u) << sim.transcript();
    KXCloseBike();
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace kxtest
