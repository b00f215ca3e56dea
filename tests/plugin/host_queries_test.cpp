// Host queries over a scripted host system: the stopwatch's arithmetic and
// debugger line, the version texts and their fallbacks, the key mapping and
// the address formatter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "platform/host_system.h"

#if !defined(_WIN32)
namespace kx {
// The DRM sysfs reader of the Linux host services.
bool readDrmDriverVersion(const char* sysfsRoot, char* buffer, std::size_t size);
}  // namespace kx
#endif

namespace {

class ScriptedHost final : public kx::HostSystem {
public:
    std::optional<std::int64_t> frequency = 10'000'000;
    std::int64_t now = 0;
    std::vector<std::string> debugLines;
    std::optional<std::string> driverVersion;   // nullopt: the query fails
    std::optional<std::string> runtimeVersion;  // nullopt: no such registry value
    std::set<int> keysDown;

    bool counterFrequency(std::int64_t& ticksPerSecond) override {
        if (!frequency) return false;
        ticksPerSecond = *frequency;
        return true;
    }
    std::int64_t counter() override { return now; }
    void debugOutput(const char* text) override { debugLines.emplace_back(text); }
    void graphicsDriverVersion(char* buffer, std::size_t size) override {
        if (driverVersion) std::snprintf(buffer, size, "%s", driverVersion->c_str());
    }
    bool headsetRuntimeVersion(char* buffer, std::size_t size) override {
        if (!runtimeVersion) return false;
        std::snprintf(buffer, size, "%s", runtimeVersion->c_str());
        return true;
    }
    bool keyDown(int virtualKey) override { return keysDown.count(virtualKey) != 0; }
};

class HostQueries : public ::testing::Test {
protected:
    void SetUp() override { kx::setHostSystem(&host); }
    void TearDown() override { kx::setHostSystem(nullptr); }
    ScriptedHost host;
};

TEST_F(HostQueries, StopwatchMeasuresMillisecondsOnTheCounterScaleTakenAtInit) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> frequency;
        std::int64_t start, now;
        double expected;
    };
    const Case cases[] = {
        {"50 ms at 10 MHz", 10'000'000, 1'000, 501'000, 50.0},
        {"fractions kept", 10'000'000, 0, 12'345, 1.2345},
        {"nanosecond counter", 1'000'000'000, 5'000'000'000, 5'250'000'000, 250.0},
        {"no frequency: raw ticks", std::nullopt, 100, 350, 250.0},
        {"counter below the start", 1'000'000, 500, 400, -0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.frequency = c.frequency;
        KXInit();
        host.now = c.start;
        StartCounter();
        host.now = c.now;
        EXPECT_DOUBLE_EQ(GetCounter(0), c.expected);
    }
    EXPECT_TRUE(host.debugLines.empty());
}

TEST_F(HostQueries, GetCounterBeforeStartCounterMeasuresFromZero) {
    KXInit();
    host.now = 20'000;
    EXPECT_DOUBLE_EQ(GetCounter(0), 2.0);
}

TEST_F(HostQueries, GetCounterWithPrintWritesTheValueWithSixDecimals) {
    KXInit();
    host.now = 0;
    StartCounter();
    host.now = 12'345;
    EXPECT_DOUBLE_EQ(GetCounter(7), 1.2345);  // any non-zero byte asks for the line
    host.now = 500'000'000;
    GetCounter(1);
    EXPECT_EQ(host.debugLines, (std::vector<std::string>{"1.234500\n", "50000.000000\n"}));
}

TEST_F(HostQueries, DriverVersionKeepsTheLastTextReadWhenAQueryFails) {
    host.driverVersion = "31.0.15.4601";
    const char* first = PCGraphicsDriverVersion();
    EXPECT_STREQ(first, "31.0.15.4601");

    host.driverVersion.reset();
    const char* again = PCGraphicsDriverVersion();
    EXPECT_STREQ(again, "31.0.15.4601");
    EXPECT_EQ(again, first);  // one library-owned buffer
}

TEST_F(HostQueries, DriverVersionStaysTerminatedWhenTooLong) {
    host.driverVersion = std::string(400, '7');
    EXPECT_EQ(std::strlen(PCGraphicsDriverVersion()), 255u);
}

TEST_F(HostQueries, HeadsetRuntimeVersionOrTheFallbackText) {
    host.runtimeVersion.reset();
    EXPECT_STREQ(PCOculusVersion(), "No Oculus");

    host.runtimeVersion = "1.81.0";
    const char* present = PCOculusVersion();
    EXPECT_STREQ(present, "1.81.0");

    host.runtimeVersion.reset();
    EXPECT_STREQ(PCOculusVersion(), "No Oculus");
    host.runtimeVersion = "1.82.0";
    EXPECT_EQ(PCOculusVersion(), present);
    EXPECT_STREQ(present, "1.82.0");
}

TEST_F(HostQueries, EachButtonExportReadsItsOwnDigitKey) {
    using Button = KXBool (*)();
    const struct {
        const char* name;
        Button read;
        int key;
    } buttons[] = {
        {"Up", KXButtonUp, 0x31},
        {"Down", KXButtonDown, 0x32},
        {"Right", KXButtonRight, 0x33},
        {"Left", KXButtonLeft, 0x34},
    };
    for (const auto& pressed : buttons) {
        host.keysDown = {pressed.key};
        for (const auto& b : buttons) {
            SCOPED_TRACE(std::string(pressed.name) + " pressed, reading " + b.name);
            EXPECT_EQ(b.read(), b.key == pressed.key ? 1 : 0);
        }
    }
    host.keysDown = {0x35, 0x61, 0x26};  // 5, numeric-pad 1, arrow up: not buttons
    for (const auto& b : buttons) EXPECT_EQ(b.read(), 0) << b.name;
}

TEST(SenderString, TwelveUpperCaseDigitsInArgumentOrder) {
    const struct {
        std::uint8_t bytes[6];
        const char* text;
    } cases[] = {
        {{0x00, 0x1F, 0xA0, 0xFF, 0x09, 0x10}, "001FA0FF0910"},
        {{0x0A, 0xB1, 0x00, 0x00, 0x00, 0x00}, "0AB100000000"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFFFFFF"},
    };
    const char* previous = nullptr;
    for (const auto& c : cases) {
        const auto& b = c.bytes;
        const char* text = KXSenderString(b[0], b[1], b[2], b[3], b[4], b[5]);
        EXPECT_STREQ(text, c.text);
        if (previous) {
            EXPECT_EQ(text, previous);  // overwritten in place
        }
        previous = text;
    }
}

TEST(PlatformStopwatch, CountsMillisecondsOfTheRealClock) {
    KXInit();
    StartCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double ms = GetCounter(0);
    // Bounds on the unit, not on speed: raw ticks or seconds would be far outside.
    EXPECT_GE(ms, 19.0);
    EXPECT_LT(ms, 20'000.0);
}

#if !defined(_WIN32)
class DrmSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("kx_drm_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "class/drm");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // A DRM entry whose device's driver module has `version` (none when empty).
    void addCard(const std::string& name, const std::string& module, const std::string& version) {
        const auto moduleDir = root / "module" / module;
        std::filesystem::create_directories(moduleDir);
        if (!version.empty()) std::ofstream(moduleDir / "version") << version << "\n";
        const auto driverDir = root / "bus/pci/drivers" / module;
        std::filesystem::create_directories(driverDir);
        if (!std::filesystem::exists(driverDir / "module"))
            std::filesystem::create_directory_symlink(moduleDir, driverDir / "module");
        const auto deviceDir = root / "devices" / name;
        std::filesystem::create_directories(deviceDir);
        std::filesystem::create_directory_symlink(driverDir, deviceDir / "driver");
        std::filesystem::create_directories(root / "class/drm" / name);
        std::filesystem::create_directory_symlink(deviceDir, root / "class/drm" / name / "device");
    }

    std::string read(std::size_t size = 256) {
        std::vector<char> buffer(size, 'x');
        buffer[size - 1] = '\0';
        kx::readDrmDriverVersion(root.c_str(), buffer.data(), size);
        return buffer.data();
    }

    std::filesystem::path root;
};

TEST_F(DrmSysfs, FirstCardInNumericOrderWhoseModuleHasAVersion) {
    addCard("card0", "simpledrm", "");
    addCard("card10", "other", "9.9.9");
    addCard("card2", "nvidia", "535.104.05");
    addCard("card1-HDMI-A-1", "connector", "1.0");
    EXPECT_EQ(read(), "535.104.05");
}

TEST_F(DrmSysfs, NothingWrittenWithoutAVersionOrWithoutDrm) {
    addCard("card0", "i915", "");
    EXPECT_EQ(read(), std::string(255, 'x'));
    std::filesystem::remove_all(root / "class");
    EXPECT_EQ(read(), std::string(255, 'x'));
}

TEST_F(DrmSysfs, LongVersionIsCutToTheBuffer) {
    addCard("card0", "nvidia", "535.104.05");
    EXPECT_EQ(read(4), "535");
}
#endif

}  // namespace
