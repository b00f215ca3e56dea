// Capture and replay end to end: a ride of each link kind through the library
// with KX_CAPTURE set, then the capture played back by `kxsim replay` to the
// library again, which must deliver the same records in the same order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "KXPlugin.h"
#include "tests/integration/support/ride_loop.h"
#include "tests/integration/support/simulator_process.h"

namespace kxtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a record decodes into, without what is derived from host time: the
// heart rate is a function of the host's clock at each beat, so a beat is
// compared by whether the record carried one (the pulse time moved).
struct Decoded {
    int32_t crankCount;
    uint8_t buttons[10];
    bool beat;
    uint8_t identity[6];
    int32_t hardwareType;
    int32_t firmwareVersion;

    Decoded(const BikeState& s, float previousPulseTime)
        : crankCount(s.crankCount),
          buttons{s.button0, s.button1, s.button2, s.button3, s.button4,
                  s.button5, s.button6, s.button7, s.button8, s.button9},
          beat(s.pulseTime != previousPulseTime),
          identity{},
          hardwareType(s.hardwareType),
          firmwareVersion(s.firmwareVersion) {
        std::memcpy(identity, s.identity, 6);
    }
    bool operator==(const Decoded& o) const {
        return crankCount == o.crankCount && std::memcmp(buttons, o.buttons, 10) == 0 && beat == o.beat &&
               std::memcmp(identity, o.identity, 6) == 0 && hardwareType == o.hardwareType &&
               firmwareVersion == o.firmwareVersion;
    }
};

std::string describe(const Decoded& d) {
    std::string text = "counter " + std::to_string(d.crankCount) + " buttons ";
    for (uint8_t b : d.buttons) text += std::to_string(b);
    text += std::string(d.beat ? " beat" : "") + " type " + std::to_string(d.hardwareType) + " version " +
            std::to_string(d.firmwareVersion);
    return text;
}

// What the host side of a ride does; `sim` is null during a replay, where
// the capture alone steers the device, and `replay` plays it.
class Host {
public:
    explicit Host(SimulatorProcess* sim, SimulatorProcess* replay = nullptr) : sim_(sim), replay_(replay) {}

    // Frames until `done` holds, keeping every record delivered meanwhile.
    bool frameUntil(const std::function<bool(const BikeState&)>& done,
                    std::chrono::milliseconds timeout = 60s) {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            const float pulseTime = state.pulseTime;
            if (KXUpdateBike(&state, clock.now())) records.emplace_back(state, pulseTime);
            if (done(state)) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    // Frames until `count` more records came. A replay may bring fewer: where
    // its blocks reach the library joined, one call takes records that took
    // two in the recorded ride; so in a replay the frames also end once the
    // whole capture has been played and taken.
    bool frames(std::size_t count) {
        const std::size_t want = records.size() + count;
        Clock::time_point played{};
        return frameUntil([&](const BikeState&) {
            if (records.size() >= want) return true;
            if (replay_ == nullptr) return false;
            if (played == Clock::time_point{}) {
                if (replay_->waitForLine("replay: done", 0ms)) played = Clock::now();
                return false;
            }
            return Clock::now() - played > 200ms;
        });
    }
    // A scenario command, in the original ride only.
    void device(const std::string& command) {
        if (sim_ != nullptr) {
            ASSERT_TRUE(sim_->runCommand(command)) << sim_->transcript();
        }
    }

    BikeState state{};
    HostClock clock;
    std::vector<Decoded> records;

private:
    SimulatorProcess* sim_;
    SimulatorProcess* replay_;
};

// Records as lines of text, the form tests/captures/*.records keeps them in.
std::vector<std::string> describeAll(const std::vector<Decoded>& records) {
    std::vector<std::string> lines;
    for (const Decoded& d : records) lines.push_back(describe(d));
    return lines;
}

// One call takes every record that arrived since the previous one, so where
// bytes reach the library in other read blocks (a replay paces them as
// recorded, but the system may join or split them), a run of consecutive
// records of one ride is a single record of the other: the run's last
// record, with each button pressed in any of them and a beat if any carried
// one. `folded` is that record of the lines [from, to).
std::string folded(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string last = lines[to - 1];
    const std::size_t at = last.find(" buttons ") + 9;
    bool beat = false;
    for (std::size_t i = from; i < to; ++i) {
        for (std::size_t b = 0; b < 10; ++b)
            if (lines[i][lines[i].find(" buttons ") + 9 + b] == '1') last[at + b] = '1';
        beat = beat || lines[i].find(" beat ") != std::string::npos;
    }
    if (beat && last.find(" beat ") == std::string::npos) last.insert(at + 10, " beat");
    return last;
}

// The 0xA0 bike's record image outlives a connection (as it does in a game
// that reconnects), and a message that leaves it unchanged hands over no
// record: until the bike has sent each of its parts, the first records of a
// second ride in the same process carry the previous ride's values, and there
// may be one more or fewer of them. The same holds after a wireless bike's
// restart into new firmware: the first notifications of the new connection
// may arrive before the link streams. Past those, two rides of the same bytes
// agree record for record, up to runs of records taken in one call.
//
// A firmware update starts at the first host frame a second after it was
// asked for, and the link ignores the bike's notifications from then on; how
// many repeats of the bike's last record arrive within that second depends on
// when the host frames (a loaded machine frames late). So a part of the ride
// that ends in an update may end in more or fewer copies of its last
// record. Each firmware version's part is compared on its own.
void expectSamePart(const std::vector<std::string>& expected, const std::vector<std::string>& replayed,
                    bool endsInUpdate, const std::string& context) {
    // Runs longer than this in one call would mean a host that stalled.
    constexpr std::size_t kLongestRun = 8;
    const auto repeatsFrom = [&](const std::vector<std::string>& lines, std::size_t i) {
        for (; i < lines.size(); ++i)
            if (i == 0 || lines[i] != lines[i - 1]) return false;
        return true;
    };
    // agree[i][j]: expected from i on and replayed from j on are the same
    // records, some runs taken in one call on either side.
    std::vector<std::vector<signed char>> memo(expected.size() + 1,
                                               std::vector<signed char>(replayed.size() + 1, -1));
    std::function<bool(std::size_t, std::size_t)> agreeFrom = [&](std::size_t i, std::size_t j) -> bool {
        if (i == expected.size() || j == replayed.size()) {
            if (i == expected.size() && j == replayed.size()) return true;
            return endsInUpdate && i > 0 && j > 0 &&
                   (i == expected.size() ? repeatsFrom(replayed, j) : repeatsFrom(expected, i));
        }
        signed char& m = memo[i][j];
        if (m >= 0) return m != 0;
        bool ok = false;
        for (std::size_t k = i + 1; !ok && k <= std::min(expected.size(), i + kLongestRun); ++k)
            ok = folded(expected, i, k) == replayed[j] && agreeFrom(k, j + 1);
        for (std::size_t k = j + 2; !ok && k <= std::min(replayed.size(), j + kLongestRun); ++k)
            ok = folded(replayed, j, k) == expected[i] && agreeFrom(i + 1, k);
        m = ok ? 1 : 0;
        return ok;
    };
    bool agree = expected.empty() && replayed.empty();
    for (std::size_t skipped = 0; skipped <= 6 && !agree; ++skipped)
        for (std::size_t j = 0; j <= skipped && !agree; ++j)
            agree = skipped - j <= expected.size() && j <= replayed.size() && agreeFrom(skipped - j, j);
    if (!agree) FAIL() << "the records differ\n" << context;
}

void expectSameRecords(const std::vector<std::string>& expected, const std::vector<std::string>& replayed,
                       const std::string& transcript) {
    std::string both;
    for (std::size_t i = 0; i < std::max(expected.size(), replayed.size()); ++i)
        both += "record " + std::to_string(i) + ": replay " + (i < replayed.size() ? replayed[i] : "-") +
                ", expected " + (i < expected.size() ? expected[i] : "-") + "\n";
    const std::string context = both + transcript;
    // The parts of each firmware version, in order.
    const auto version = [](const std::string& line) { return line.substr(line.rfind(" version ")); };
    const auto parts = [&](const std::vector<std::string>& records) {
        std::vector<std::vector<std::string>> result;
        for (const std::string& line : records) {
            if (result.empty() || version(line) != version(result.back().back())) result.emplace_back();
            result.back().push_back(line);
        }
        return result;
    };
    const auto expectedParts = parts(expected);
    const auto replayedParts = parts(replayed);
    ASSERT_EQ(replayedParts.size(), expectedParts.size()) << context;
    for (std::size_t p = 0; p < expectedParts.size(); ++p) {
        SCOPED_TRACE("firmware part " + std::to_string(p));
        expectSamePart(expectedParts[p], replayedParts[p], p + 1 < expectedParts.size(), context);
    }
}

std::vector<uint8_t> lfidNow() {
    const auto* lfid = reinterpret_cast<const uint8_t*>(KXGetLFID());
    return std::vector<uint8_t>(lfid, lfid + 22);
}

// The firmware image of the wireless ride, the same bytes every time.
void writeUpdateImage(const std::string& path) {
    std::vector<char> image(2048);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
}

class CaptureReplay : public ::testing::Test {
protected:
    void SetUp() override { writeUpdateImage(imagePath); }
    void TearDown() override {
        KXCloseBike();
        unsetenv("KX_CAPTURE");
        std::filesystem::remove(capturePath);
        std::filesystem::remove(imagePath);
    }

    // Rides `ride` against kxsim `args` with KX_CAPTURE set.
    void rideOriginal(std::vector<std::string> args, int32_t kind, const std::function<void(Host&)>& ride,
                      std::vector<Decoded>& records) {
        SimulatorProcess sim(args);
        ASSERT_TRUE(sim.started()) << sim.transcript();
        setenv("KX_CAPTURE", capturePath.c_str(), 1);
        Host host(&sim);
        KXInit();
        KXSetResistance(25);  // the level is remembered: every ride starts from the same one
        KXConnectBike(&host.state, nullptr, 1, 1, 1);
        ASSERT_EQ(host.state.linkKind, kind) << sim.transcript();
        ASSERT_NO_FATAL_FAILURE(ride(host));
        KXCloseBike();
        unsetenv("KX_CAPTURE");
        records = host.records;
        ASSERT_GT(records.size(), 20u);
        ASSERT_TRUE(std::filesystem::exists(capturePath));
    }

    // Rides `ride` against `kxsim replay` of `path` (on a pty, or on a TCP
    // port with `lineArgs` "--tcp 0"), which must end having seen the host
    // send what the capture holds.
    void rideReplay(const std::string& path, int32_t kind, const std::function<void(Host&)>& ride,
                    std::vector<Decoded>& records, std::string& transcript,
                    const std::vector<std::string>& lineArgs = {}) {
        std::vector<std::string> args = {"replay", path, "--stay", "--log-rx"};
        args.insert(args.end(), lineArgs.begin(), lineArgs.end());
        SimulatorProcess replay(args);
        ASSERT_TRUE(replay.started()) << replay.transcript();
        Host host(nullptr, &replay);
        KXInit();
        KXSetResistance(25);
        KXConnectBike(&host.state, nullptr, 1, 1, 1);
        ASSERT_EQ(host.state.linkKind, kind) << replay.transcript();
        ride(host);
        ASSERT_FALSE(HasFatalFailure()) << replay.transcript();
        EXPECT_TRUE(replay.waitForLine("replay: done", 30s)) << replay.transcript();
        KXCloseBike();
        EXPECT_TRUE(replay.waitForLine(" 0 differ", 1s)) << replay.transcript();
        records = host.records;
        transcript = replay.transcript();
    }

    // Both rides deliver the same records; with KX_TEST_KEEP_CAPTURES=DIR the
    // capture and its records are kept there as DIR/<name>.kxcap and
    // DIR/<name>.records (tests/captures/ was made so).
    void rideTwice(const std::string& name, std::vector<std::string> args, int32_t kind,
                   const std::function<void(Host&)>& ride) {
        std::vector<Decoded> original;
        ASSERT_NO_FATAL_FAILURE(rideOriginal(std::move(args), kind, ride, original));
        const std::vector<uint8_t> originalLfid = lfidNow();
        if (const char* keep = std::getenv("KX_TEST_KEEP_CAPTURES")) {
            const std::string stemOut = std::string(keep) + "/" + name;
            std::filesystem::copy_file(capturePath, stemOut + ".kxcap",
                                       std::filesystem::copy_options::overwrite_existing);
            std::ofstream out(stemOut + ".records");
            for (const std::string& line : describeAll(original)) out << line << "\n";
        }
        std::vector<Decoded> replayed;
        std::string transcript;
        ASSERT_NO_FATAL_FAILURE(rideReplay(capturePath, kind, ride, replayed, transcript));
        expectSameRecords(describeAll(original), describeAll(replayed), transcript);
        EXPECT_EQ(lfidNow(), originalLfid);
    }

    // A kept capture replayed gives the records kept with it.
    void replayStored(const std::string& name, int32_t kind, const std::function<void(Host&)>& ride,
                      const std::vector<std::string>& lineArgs = {}) {
        const std::string stemIn = std::string(KX_SOURCE_DIR) + "/tests/captures/" + name;
        std::vector<std::string> expected;
        std::ifstream in(stemIn + ".records");
        for (std::string line; std::getline(in, line);) expected.push_back(line);
        ASSERT_FALSE(expected.empty()) << stemIn << ".records";
        std::vector<Decoded> replayed;
        std::string transcript;
        ASSERT_NO_FATAL_FAILURE(rideReplay(stemIn + ".kxcap", kind, ride, replayed, transcript, lineArgs));
        expectSameRecords(expected, describeAll(replayed), transcript);
    }

    const std::string stem =
        (std::filesystem::temp_directory_path() / ("kx-capture-" + std::to_string(::getpid()))).string();
    const std::string capturePath = stem + ".kxcap";
    const std::string imagePath = stem + ".bin";
};

void tildeRide(Host& host) {
    ASSERT_TRUE(host.frames(40));
    ASSERT_NO_FATAL_FAILURE(host.device("buttons 0,5"));
    ASSERT_TRUE(host.frames(40));
    ASSERT_NO_FATAL_FAILURE(host.device("cadence 120"));
    ASSERT_TRUE(host.frames(40));
}

void commandRide(Host& host) {
    ASSERT_TRUE(host.frames(10));
    KXSetResistance(12);
    KXWearingHeadset(1);
    ASSERT_NO_FATAL_FAILURE(host.device("buttons 0,5"));
    ASSERT_TRUE(host.frames(10));
    ASSERT_NO_FATAL_FAILURE(host.device("lfid"));
    ASSERT_NO_FATAL_FAILURE(host.device("heartrate 90"));
    ASSERT_TRUE(host.frames(20));
}

// Streams, then takes a firmware update and comes back with version 10.
std::function<void(Host&)> wirelessRide(const std::string& imagePath) {
    return [imagePath](Host& host) {
        ASSERT_TRUE(host.frameUntil([](const BikeState& s) { return s.connected == 1; }));
        ASSERT_TRUE(host.frames(30));
        ASSERT_NO_FATAL_FAILURE(host.device("buttons 1,2"));
        ASSERT_TRUE(host.frames(20));
        KXReprogramBike(imagePath.c_str());
        ASSERT_TRUE(host.frameUntil([](const BikeState& s) { return s.updateProgress == 1.0f; }));
        ASSERT_TRUE(
            host.frameUntil([](const BikeState& s) { return s.connected == 1 && s.firmwareVersion == 10; }));
        ASSERT_TRUE(host.frames(30));
    };
}

const std::vector<std::string> kTildeArgs = {"tilde", "--cadence", "60"};
const std::vector<std::string> kCommandArgs = {"command", "--cadence",   "90", "--heartrate",
                                               "120",     "--handshake", "1"};
const std::vector<std::string> kWirelessArgs = {"ble", "--bike", "type=1,version=9,heartrate=80",
                                                "--new-version", "10"};

TEST_F(CaptureReplay, TildeBike) { rideTwice("tilde", kTildeArgs, TildeSerial, tildeRide); }

TEST_F(CaptureReplay, CommandBike) { rideTwice("command", kCommandArgs, CommandSerial, commandRide); }

TEST_F(CaptureReplay, WirelessBikeThroughAFirmwareUpdate) {
    rideTwice("wireless-update", kWirelessArgs, BleDongle, wirelessRide(imagePath));
}

// The kept captures: the library's reading of fixed bytes stays what it was.
// Over a pty and over TCP (the host's connections then mark the port
// openings), the way a capture is replayed to the DLL with kxsim.exe.
TEST_F(CaptureReplay, KeptCapturesGiveTheirRecords) {
    for (const std::vector<std::string>& lineArgs : {std::vector<std::string>{}, {"--tcp", "0"}}) {
        SCOPED_TRACE(lineArgs.empty() ? "pty" : "tcp");
        for (const auto& [name, kind, ride] :
             std::vector<std::tuple<std::string, int32_t, std::function<void(Host&)>>>{
                 {"tilde", TildeSerial, tildeRide},
                 {"command", CommandSerial, commandRide},
                 {"wireless-update", BleDongle, wirelessRide(imagePath)}}) {
            SCOPED_TRACE(name);
            replayStored(name, kind, ride, lineArgs);
        }
    }
}

}  // namespace
}  // namespace kxtest
