// KX_PORTS: the virtual device list that replaces enumeration.
#include "platform/kx_ports.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "KXPlugin.h"
#include "core/port_write.h"
#include "link/port_discovery.h"

using namespace kx;

namespace {

void setVariable(const char* value) {
#if defined(_WIN32)
    _putenv_s("KX_PORTS", value);
#else
    ::setenv("KX_PORTS", value, 1);
#endif
}

// Windows has no "set but empty": _putenv_s with "" removes the variable.
void removeVariable() {
#if defined(_WIN32)
    _putenv_s("KX_PORTS", "");
#else
    ::unsetenv("KX_PORTS");
#endif
}

}  // namespace

TEST(VirtualPorts, EntriesSplitIntoNamePathAndDescription) {
    const auto entries =
        parseVirtualPorts("COM7,/dev/pts/3,USB Serial Port;;COM9,/tmp/x,Odd, with commas;,/dev/null,");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].portName, "COM7");
    EXPECT_EQ(entries[0].path, "/dev/pts/3");
    EXPECT_EQ(entries[0].description, "USB Serial Port");
    EXPECT_EQ(entries[1].description, "Odd, with commas");
    EXPECT_EQ(entries[2].portName, "");
    EXPECT_EQ(entries[2].description, "");
    EXPECT_TRUE(parseVirtualPorts("").empty());
}

TEST(VirtualPorts, WhiteSpaceAroundEachPartIsDropped) {
    struct Case {
        const char* text;
        VirtualPort expected;
    };
    const Case cases[] = {
        // As pasted from kxsim.exe's CRLF line.
        {"COM7,tcp://127.0.0.1:50123,USB Serial Port\r\n",
         {"COM7", "tcp://127.0.0.1:50123", "USB Serial Port"}},
        {" COM7 ,\t/dev/pts/3\t, USB Serial Port ", {"COM7", "/dev/pts/3", "USB Serial Port"}},
        {"COM9,/tmp/x,  Odd, with commas \r", {"COM9", "/tmp/x", "Odd, with commas"}},
        {"  ,  ,  ", {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto entries = parseVirtualPorts(c.text);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].portName, c.expected.portName);
        EXPECT_EQ(entries[0].path, c.expected.path);
        EXPECT_EQ(entries[0].description, c.expected.description);
    }
    // An entry of white space only, such as a line end after the last ';', is no entry.
    EXPECT_EQ(parseVirtualPorts("COM7,/dev/pts/3,USB Serial Port;\r\n; \t").size(), 1u);
}

TEST(VirtualPorts, EmptyFieldsBehaveAsUnreadableValues) {
    std::vector<std::int32_t> numbers;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> ids;
    setVariable(",/dev/null,USB Serial Port;COM5,/dev/null,;COM6,/dev/null,Some Low Energy thing");
    ASSERT_TRUE(listPorts(numbers, names, ids));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(names, (std::vector<std::string>{"", "Some Low Energy thing"}));
    bikePort().portHandle.store(kNoPort);
    EXPECT_EQ(openBikePort(), OtherBleAdapter);

#if !defined(_WIN32)
    setVariable("");  // set but empty: no devices at all
    ASSERT_TRUE(listPorts(numbers, names, ids));
    EXPECT_TRUE(numbers.empty());
#endif
    removeVariable();
}

TEST(VirtualPorts, ComPortNumbers) {
    EXPECT_EQ(comPortNumber("COM7"), 7u);
    EXPECT_EQ(comPortNumber("com12"), 12u);
    EXPECT_EQ(comPortNumber("COM"), std::nullopt);
    EXPECT_EQ(comPortNumber("COM1a"), std::nullopt);
    EXPECT_EQ(comPortNumber("LPT1"), std::nullopt);
}
