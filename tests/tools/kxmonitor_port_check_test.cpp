// Why no bike was found on the ports KX_PORTS names: the first entry that
// fails, and the reason in words.
#include <gtest/gtest.h>

#include <string>

#include "port_check.h"

namespace kxmonitor {
namespace {

#if defined(_WIN32)
constexpr const char* kOpenable = "NUL";
constexpr const char* kMissing = "\\\\.\\COM250";
#else
constexpr const char* kOpenable = "/dev/null";
constexpr const char* kMissing = "/nonexistent/tty";
#endif

TEST(PortCheck, NamesTheFirstEntryThatFailsAndWhy) {
    const std::string openable = std::string("COM3,") + kOpenable + ",USB Serial Port";
    const struct {
        std::string ports;
        std::string expected;  // a fragment; empty: no explanation
    } cases[] = {
        {"", "KX_PORTS is set but lists no port."},
        {"LPT1," + std::string(kOpenable) + ",USB Serial Port", "entry 1 (LPT1,"},
        {openable + ";COM0,x,USB Serial Port",
         "entry 2 (COM0,x,USB Serial Port) has no port name of the form COMn."},
        {"COM7," + std::string(kOpenable) + ",Some Adapter", "looks for the descriptions"},
        {"COM7," + std::string(kMissing) + ",USB Serial Port",
         "cannot be opened: " + std::string(kMissing) + ": "},
        {"COM7,udp://127.0.0.1:9,USB Serial Port", "cannot be opened: not tcp://HOST:PORT."},
        {"COM7,tcp://127.0.0.1,USB Serial Port", "cannot be opened: not tcp://HOST:PORT."},
        {openable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ports);
        const auto why = explainPorts(c.ports);
        if (c.expected.empty()) {
            EXPECT_FALSE(why) << *why;
            continue;
        }
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(c.expected), std::string::npos) << *why;
    }
}

}  // namespace
}  // namespace kxmonitor
