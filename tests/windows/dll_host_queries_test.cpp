// Host queries through the DLL on the real Windows services: the registry
// value of the headset runtime, the WMI driver version with COM in any state
// on the host's thread, the stopwatch, and keys injected on the host's thread.
#include <gtest/gtest.h>
#include <objbase.h>

#include <cctype>
#include <string>

#include "windows/support/plugin_library.h"

namespace {

using kx::wintest::PluginLibrary;

constexpr const char* kRuntimeKey = "SOFTWARE\\Wow6432Node\\Oculus VR, LLC\\Oculus Runtime";

class DllHostQueries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll.loaded()) << "LoadLibraryA failed with " << dll.loadError();
        dll.init();
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kRuntimeKey);
    }
    void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kRuntimeKey); }

    static void setRuntimeValue(DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, kRuntimeKey, "Version", type, data, size),
                  ERROR_SUCCESS);
    }

    PluginLibrary dll;
};

TEST_F(DllHostQueries, HeadsetRuntimeVersionFromTheRegistryOrTheFallback) {
    EXPECT_STREQ(dll.oculusVersion(), "No Oculus");

    const char version[] = "1.2.3";
    setRuntimeValue(REG_SZ, version, sizeof version);
    EXPECT_STREQ(dll.oculusVersion(), "1.2.3");

    const DWORD number = 123;
    setRuntimeValue(REG_DWORD, &number, sizeof number);
    EXPECT_STREQ(dll.oculusVersion(), "No Oculus");

    const std::string tooLong(300, '9');
    setRuntimeValue(REG_SZ, tooLong.c_str(), static_cast<DWORD>(tooLong.size() + 1));
    EXPECT_STREQ(dll.oculusVersion(), "No Oculus");
}

bool looksLikeAVersion(const std::string& text) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
    return true;
}

TEST_F(DllHostQueries, GraphicsDriverVersionThroughWmi) {
    const std::string version = dll.graphicsDriverVersion();
    EXPECT_TRUE(looksLikeAVersion(version)) << '"' << version << '"';
    EXPECT_EQ(dll.graphicsDriverVersion(), version);
}

TEST_F(DllHostQueries, GraphicsDriverVersionLeavesTheHostsComAsItFoundIt) {
    const struct {
        const char* what;
        DWORD model;
    } hosts[] = {
        {"single-threaded apartment: the library's start fails, the query still runs",
         COINIT_APARTMENTTHREADED},
        {"multithreaded: the library's start succeeds and must be matched", COINIT_MULTITHREADED},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.what);
        ASSERT_EQ(CoInitializeEx(nullptr, h.model), S_OK);
        EXPECT_TRUE(looksLikeAVersion(dll.graphicsDriverVersion()));
        // Still started on this thread (a stray CoUninitialize would have ended it) ...
        EXPECT_EQ(CoInitializeEx(nullptr, h.model), S_FALSE);
        // ... and exactly twice now, or a start in the other model would be refused.
        CoUninitialize();
        CoUninitialize();
        const DWORD other = h.model == COINIT_MULTITHREADED ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
        EXPECT_EQ(CoInitializeEx(nullptr, other), S_OK);
        CoUninitialize();
    }
}

TEST_F(DllHostQueries, StopwatchCountsMilliseconds) {
    dll.startCounter();
    Sleep(50);
    const double quiet = dll.getCounter(0);
    const double printed = dll.getCounter(1);
    // Bounds on the unit, not on speed: ticks or seconds would be far outside.
    EXPECT_GE(quiet, 49.0);
    EXPECT_LT(quiet, 20'000.0);
    EXPECT_GE(printed, quiet);
    EXPECT_LT(printed, quiet + 20'000.0);
}

void sendKey(WORD virtualKey, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

TEST_F(DllHostQueries, DigitKeysPressedOnTheHostsThread) {
    using Button = KXBool (*)();
    const struct {
        const char* name;
        Button read;
        WORD key;
    } buttons[] = {
        {"Up", dll.buttonUp, '1'},
        {"Down", dll.buttonDown, '2'},
        {"Right", dll.buttonRight, '3'},
        {"Left", dll.buttonLeft, '4'},
    };
    for (const auto& pressed : buttons) {
        sendKey(pressed.key, true);
        for (const auto& b : buttons) {
            SCOPED_TRACE(std::string(pressed.name) + " down, reading " + b.name);
            EXPECT_EQ(b.read(), b.key == pressed.key ? 1 : 0);
        }
        sendKey(pressed.key, false);
        EXPECT_EQ(pressed.read(), 0) << pressed.name << " released";
    }
}

}  // namespace
