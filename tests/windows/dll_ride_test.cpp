// Rides through the DLL on the real Win32 serial calls: the bike's adapter is
// a Ports-class device registered in the prefix, found by SetupAPI, and its COM
// port is a pty on which kxsim plays the bike (tests/windows/run_with_simulators).
// Run with kxsim.exe instead, the same rides go over Winsock: each bike is on
// a TCP port, found through a KX_PORTS the test sets at run time with
// SetEnvironmentVariableA, as a C# host would.
//
// What wine cannot show: a port held by another program (share mode 0 is not
// enforced on serial devices) and a device that vanishes (reads only come back
// empty); the test double covers both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "windows/support/plugin_library.h"
#include "windows/support/registered_ports.h"
#include "windows/support/simulated_bike.h"

namespace {

using namespace std::chrono_literals;
using kx::wintest::PluginLibrary;
using kx::wintest::PortDevice;
using kx::wintest::RegisteredPorts;
using kx::wintest::SimulatedBike;

struct Link {
    const char* mode;
    const char* description;
    std::int32_t kind;
};

constexpr Link kTilde{"tilde", "USB Serial Port", TildeSerial};
constexpr Link kCommand{"command", "Prolific USB-to-Serial Comm Port", CommandSerial};
constexpr Link kWireless{"ble", "Bluegiga Bluetooth Low Energy", BleDongle};
// The same dongle with a standard trainer and a heart-rate strap in range.
constexpr Link kStandardDevices{"fitness", "Bluegiga Bluetooth Low Energy", BleDongle};

std::string pluginPath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/") + 1) + "KXPlugin.dll";
}

// Makes `bike` findable the way the library finds it: through KX_PORTS when
// kxsim.exe plays it on a TCP port, else as a COM port in the device registry.
void makeFindable(const SimulatedBike& bike, const char* description,
                  std::optional<RegisteredPorts>& registered) {
    if (!bike.kxPortsEntry().empty())
        SetEnvironmentVariableA("KX_PORTS", bike.kxPortsEntry().c_str());
    else
        registered.emplace(std::vector<PortDevice>{PortDevice{bike.comName(), description}});
}

template <class F>
F exportOf(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Editor tools unload native plug-ins after each play session, possibly with
// the reader still running. Once a reader has started, the library stays
// mapped until the process ends: the reader goes on in mapped code, and the
// next LoadLibrary finds the same module with its state. (Defined before the
// rides, which start readers: gtest runs them in this order.)
TEST(PinnedModule, TheLibraryOutlivesFreeLibraryOnceAReaderHasRun) {
    const SimulatedBike bike(kTilde.mode);
    if (!bike.available()) GTEST_SKIP() << "needs tests/windows/run_with_simulators";
    if (GetModuleHandleA("KXPlugin.dll") != nullptr)
        GTEST_SKIP() << "run first, before any other test loads it";
    std::optional<RegisteredPorts> registered;
    makeFindable(bike, kTilde.description, registered);

    const HMODULE module = LoadLibraryA(pluginPath().c_str());
    ASSERT_NE(module, nullptr);
    exportOf<decltype(&KXInit)>(module, "KXInit")();
    BikeState state{};
    exportOf<decltype(&KXConnectBike)>(module, "KXConnectBike")(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, TildeSerial);
    Sleep(100);
    FreeLibrary(module);  // the reader is still reading
    Sleep(300);
    EXPECT_EQ(GetModuleHandleA("KXPlugin.dll"), module);

    const HMODULE again = LoadLibraryA(pluginPath().c_str());
    ASSERT_EQ(again, module);
    const auto updateBike = exportOf<decltype(&KXUpdateBike)>(again, "KXUpdateBike");
    bool record = false;
    for (int i = 0; i < 5000 && !record; ++i) {
        record = updateBike(&state, 1.0f + static_cast<float>(i) / 1000.0f) != 0;
        Sleep(1);
    }
    EXPECT_TRUE(record) << "the reader did not go on";
    exportOf<decltype(&KXCloseBike)>(again, "KXCloseBike")();
    FreeLibrary(again);
    EXPECT_EQ(GetModuleHandleA("KXPlugin.dll"), module);
    SetEnvironmentVariableA("KX_PORTS", nullptr);
}

// Run in a process of its own by the test below: exits with a reader and a
// capture's writer running, which Windows ends before the library's cleanup.
TEST(ProcessExit, Child) {
    if (GetEnvironmentVariableA("KX_EXIT_WITH_READER", nullptr, 0) == 0) GTEST_SKIP() << "run by ProcessExit";
    const SimulatedBike bike(kTilde.mode);
    std::optional<RegisteredPorts> registered;
    makeFindable(bike, kTilde.description, registered);
    const HMODULE module = LoadLibraryA(pluginPath().c_str());
    ASSERT_NE(module, nullptr);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string capture =
        std::string(temp) + "kx-exit-" + std::to_string(GetCurrentProcessId()) + ".kxcap";
    SetEnvironmentVariableA("KX_CAPTURE", capture.c_str());
    BikeState state{};
    exportOf<decltype(&KXConnectBike)>(module, "KXConnectBike")(&state, nullptr, 1, 1, 1);
    Sleep(200);
    std::fflush(stdout);
    const bool capturing = GetFileAttributesA(capture.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::exit(state.linkKind != TildeSerial ? 3 : capturing ? 0 : 4);
}

TEST(ProcessExit, WithTheReaderRunningTheProcessEndsCleanly) {
    if (!SimulatedBike(kTilde.mode).available()) GTEST_SKIP() << "needs tests/windows/run_with_simulators";
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_filter=ProcessExit.Child";
    SetEnvironmentVariableA("KX_EXIT_WITH_READER", "1");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &child);
    SetEnvironmentVariableA("KX_EXIT_WITH_READER", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    const DWORD waited = WaitForSingleObject(child.hProcess, 30000);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 9);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    DeleteFileA((std::string(temp) + "kx-exit-" + std::to_string(child.dwProcessId) + ".kxcap").c_str());
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the process hung at exit";
    EXPECT_EQ(code, 0u);
}

class WineRide : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll.loaded()) << "LoadLibraryA failed with " << dll.loadError();
        if (!SimulatedBike(kTilde.mode).available())
            GTEST_SKIP() << "needs tests/windows/run_with_simulators";
        dll.init();
    }
    void TearDown() override {
        if (dll.loaded()) dll.closeBike();
        SetEnvironmentVariableA("KX_PORTS", nullptr);
    }

    // Registers the link's adapter on the simulator's COM port (or points
    // KX_PORTS at its TCP port) and connects.
    void connect(const Link& link) {
        const SimulatedBike bike(link.mode);
        makeFindable(bike, link.description, registered);
        state = BikeState{};
        dll.connectBike(&state, nullptr, 1, 1, 1);
        ASSERT_EQ(state.linkKind, link.kind)
            << link.mode << " on " << bike.comName() << " " << bike.kxPortsEntry();
    }

    float now() const {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
    }

    // Frames about every millisecond until `done` holds after one; `updated`
    // holds the result of the latest KXUpdateBike.
    bool frameUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            updated = dll.updateBike(&state, now()) != 0;
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            Sleep(1);
        }
    }
    bool riding() {
        return frameUntil([&] { return state.connected == 1 && state.speed > 1.0f; });
    }
    // Records delivered while framing for `span`.
    int recordsDuring(std::chrono::milliseconds span) {
        int records = 0;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            records += dll.updateBike(&state, now());
            Sleep(1);
        }
        return records;
    }

    PluginLibrary dll;
    std::optional<RegisteredPorts> registered;
    BikeState state{};
    bool updated = false;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

TEST_F(WineRide, EachLinkKindRidesAndTakesCommands) {
    const struct {
        Link link;
        int resistance;  // -1: this bike takes no commands
    } cases[] = {{kTilde, -1}, {kCommand, 9}, {kWireless, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.mode);
        const SimulatedBike bike(c.link.mode);
        ASSERT_NO_FATAL_FAILURE(connect(c.link));
        EXPECT_TRUE(riding()) << bike.log();
        if (c.resistance >= 0) {
            dll.setResistance(static_cast<std::uint8_t>(c.resistance));
            EXPECT_TRUE(bike.waitForLog("host: resistance " + std::to_string(c.resistance))) << bike.log();
        }
        dll.closeBike();
    }
}

TEST_F(WineRide, AStandardTrainerWithAStrapRidesAndTakesGradePowerAndResistance) {
    const SimulatedBike dongle(kStandardDevices.mode);
    if (!dongle.available())
        GTEST_SKIP() << "needs the fitness simulator of tests/windows/run_with_simulators";
    dll.acceptDevices(KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_HEART_RATE);
    ASSERT_NO_FATAL_FAILURE(connect(kStandardDevices));
    FitnessData fitness{};
    ASSERT_TRUE(frameUntil([&] {
        dll.getFitnessData(&fitness);
        return state.connected == 1 && state.hardwareType == KXHardwareFitnessMachine && state.speed > 1.0f &&
               fitness.strapConnected == 1 && state.heartRate > 100.0f;
    })) << dongle.log();
    EXPECT_STREQ(fitness.name, "Sim Trainer");
    EXPECT_STREQ(fitness.strapName, "Sim HR Strap");
    EXPECT_NEAR(fitness.power, 150.0f, 1.0f);
    dll.setGrade(2.5f);
    EXPECT_TRUE(frameUntil([&] { return dongle.log().find("ftms: grade 2.50") != std::string::npos; }))
        << dongle.log();
    dll.setTargetPower(180.0f);
    EXPECT_TRUE(frameUntil([&] { return dongle.log().find("ftms: target power 180") != std::string::npos; }))
        << dongle.log();
    dll.setResistance(25);
    EXPECT_TRUE(frameUntil([&] { return dongle.log().find("ftms: resistance") != std::string::npos; }))
        << dongle.log();
}

TEST_F(WineRide, CloseWhileAReadIsPendingThenConnectAgainAtOnce) {
    const SimulatedBike bike(kTilde.mode);
    ASSERT_TRUE(bike.command("pause"));  // a silent line: the reader waits inside ReadFile
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(connect(kTilde));
        Sleep(30);
        dll.closeBike();
    }
    // One reader on the port: every frame arrives whole and in order.
    ASSERT_NO_FATAL_FAILURE(connect(kTilde));
    ASSERT_TRUE(bike.command("resume"));
    EXPECT_TRUE(riding()) << bike.log();
    const std::int32_t before = state.crankCount;
    EXPECT_TRUE(frameUntil([&] { return state.crankCount != before; }));
}

TEST_F(WineRide, BackgroundReleasesThePortAndResumeFindsItAgain) {
    ASSERT_NO_FATAL_FAILURE(connect(kTilde));
    ASSERT_TRUE(riding());

    dll.setBackground(1);
    Sleep(500);  // the reader takes the request within one pass
    recordsDuring(100ms);
    EXPECT_EQ(recordsDuring(400ms), 0);

    // Resuming runs discovery again over SetupAPI and reopens the COM port.
    dll.setBackground(0);
    EXPECT_TRUE(frameUntil([&] { return updated; }));
    EXPECT_TRUE(riding());
}

// Connects, background releases and closes in turn on each link kind: while
// released the bike counts as disconnected; after each resume it rides again
// by itself (the wireless link starting again towards the same bike).
TEST_F(WineRide, ConnectBackgroundAndCloseCyclesOnEachLinkKind) {
    for (const Link& link : {kTilde, kCommand, kWireless}) {
        SCOPED_TRACE(link.mode);
        const SimulatedBike bike(link.mode);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_NO_FATAL_FAILURE(connect(link));
            ASSERT_TRUE(riding()) << bike.log();
            for (int release = 0; release < 2; ++release) {
                dll.setBackground(1);
                EXPECT_TRUE(frameUntil([&] { return state.connected == 0; }, 5s));
                dll.setBackground(0);
                EXPECT_TRUE(frameUntil([&] { return state.connected == 1 && updated; })) << bike.log();
            }
            dll.closeBike();
        }
    }
}

// The adapter gone from the device registry when the game comes back: the
// bike counts as disconnected, discovery is tried again about once a second,
// and once the adapter is registered again the ride goes on by itself.
TEST_F(WineRide, ResumeWithoutTheAdapterRidesOnOnceItIsBack) {
    const SimulatedBike bike(kTilde.mode);
    ASSERT_NO_FATAL_FAILURE(connect(kTilde));
    ASSERT_TRUE(riding());
    dll.setBackground(1);
    ASSERT_TRUE(frameUntil([&] { return state.connected == 0; }, 5s));
    // Gone the way it was found: from KX_PORTS on TCP, else from the registry.
    // On TCP, KX_PORTS then names no bike rather than none at all: unset, it
    // would send discovery to the device registry, which the COM rides that
    // run beside these in the same prefix fill with their bikes.
    if (!bike.kxPortsEntry().empty())
        SetEnvironmentVariableA("KX_PORTS", "COM99,tcp://127.0.0.1:9,No bike here");
    registered.reset();
    dll.setBackground(0);
    EXPECT_FALSE(frameUntil([&] { return state.connected != 0; }, 2500ms));
    makeFindable(bike, kTilde.description, registered);
    EXPECT_TRUE(frameUntil([&] { return state.connected == 1 && updated; })) << bike.log();
    EXPECT_TRUE(riding());
}

TEST_F(WineRide, WirelessBikeThroughTheDongleAfterAReconnect) {
    const SimulatedBike dongle(kWireless.mode);
    ASSERT_NO_FATAL_FAILURE(connect(kWireless));
    ASSERT_TRUE(riding()) << dongle.log();
    EXPECT_EQ(state.hardwareType, 3);
    EXPECT_STREQ(dll.senderString(state.identity[0], state.identity[1], state.identity[2], state.identity[3],
                                  state.identity[4], state.identity[5]),
                 "102030405060");
    // The close sends the disconnect at once, through WriteFile on this thread.
    dll.closeBike();
    EXPECT_TRUE(dongle.waitForLog("host: connection_disconnect")) << dongle.log();

    ASSERT_NO_FATAL_FAILURE(connect(kWireless));
    EXPECT_TRUE(riding()) << dongle.log();
}

// KX_CAPTURE set by the game itself at run time: the C runtime's copy of the
// environment never sees it, the process environment does. The captures go
// to $KX_CAPTURE_DIR when set (tests/windows/capture_round_trip dumps and
// replays them on the Linux side), else to the temporary folder, named by
// process: the COM and the TCP rides run side by side in one prefix.
TEST_F(WineRide, CaptureNamedAtRunTimeRecordsEachLink) {
    const char* dir = std::getenv("KX_CAPTURE_DIR");
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    for (const Link& link : {kTilde, kCommand}) {
        SCOPED_TRACE(link.mode);
        const std::string path = dir != nullptr ? std::string("Z:") + dir + "/" + link.mode + ".kxcap"
                                                : std::string(temp) + "kx-wine-" + link.mode + "-" +
                                                      std::to_string(GetCurrentProcessId()) + ".kxcap";
        ASSERT_TRUE(SetEnvironmentVariableA("KX_CAPTURE", path.c_str()));
        ASSERT_NO_FATAL_FAILURE(connect(link));
        ASSERT_TRUE(riding());
        recordsDuring(500ms);
        dll.setResistance(link.kind == TildeSerial ? 6 : 7);  // a level asked twice is not sent again
        dll.closeBike();
        SetEnvironmentVariableA("KX_CAPTURE", nullptr);

        std::ifstream in(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(file.size(), 100u) << path;  // header, connect, port and a few reads at least
        EXPECT_EQ(file.substr(0, 8), std::string("KXCAP\x1a\x01\x00", 8));
        EXPECT_NE(file.find(link.description), std::string::npos);  // the Port record
        if (dir == nullptr) DeleteFileA(path.c_str());
    }
}

// A capture made through the DLL played back by `kxsim replay` (started by
// tests/windows/capture_round_trip as the simulator "replay").
TEST_F(WineRide, ReplayedCaptureRidesAgain) {
    const SimulatedBike replay("replay");
    if (!replay.available()) GTEST_SKIP() << "needs tests/windows/capture_round_trip";
    const Link link{"replay", std::getenv("KX_REPLAY_DESCRIPTION"), std::atoi(std::getenv("KX_REPLAY_KIND"))};
    ASSERT_NO_FATAL_FAILURE(connect(link));
    EXPECT_TRUE(riding()) << replay.log();
    EXPECT_GT(recordsDuring(300ms), 0) << replay.log();
    dll.closeBike();
}

}  // namespace
