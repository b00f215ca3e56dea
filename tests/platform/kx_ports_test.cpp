// KX_PORTS: the virtual device list that replaces enumeration.
#include "platform/kx_ports.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "KXPlugin.h"
#include "link/port_discovery.h"
#include "plugin/plugin_state.h"

using namespace kx;

TEST(VirtualPorts, EntriesSplitIntoNamePathAndDescription) {
    const auto entries = parseVirtualPorts("COM7,/dev/pts/3,USB Serial Port;;COM9,/tmp/x,Odd, with commas;,/dev/null,");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].portName, "COM7");
    EXPECT_EQ(entries[0].path, "/dev/pts/3");
    EXPECT_EQ(entries[0].description, "USB Serial Port");
    EXPECT_EQ(entries[1].description, "Odd, with commas");
    EXPECT_EQ(entries[2].portName, "");
    EXPECT_EQ(entries[2].description, "");
    EXPECT_TRUE(parseVirtualPorts("").empty());
}

TEST(VirtualPorts, EmptyFieldsBehaveAsUnreadableValues) {
    std::vector<std::int32_t> numbers;
    std::vector<std::string> names;
    ::setenv("KX_PORTS", ",/dev/null,USB Serial Port;COM5,/dev/null,;COM6,/dev/null,Some Low Energy thing", 1);
    ASSERT_TRUE(listPorts(numbers, names));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(names, (std::vector<std::string>{"", "Some Low Energy thing"}));
    portHandle = kNoPort;
    EXPECT_EQ(openBikePort(), OtherBleAdapter);

    ::setenv("KX_PORTS", "", 1);  // set but empty: no devices at all
    ASSERT_TRUE(listPorts(numbers, names));
    EXPECT_TRUE(numbers.empty());
    ::unsetenv("KX_PORTS");
}

TEST(VirtualPorts, ComPortNumbers) {
    EXPECT_EQ(comPortNumber("COM7"), 7u);
    EXPECT_EQ(comPortNumber("com12"), 12u);
    EXPECT_EQ(comPortNumber("COM"), std::nullopt);
    EXPECT_EQ(comPortNumber("COM1a"), std::nullopt);
    EXPECT_EQ(comPortNumber("LPT1"), std::nullopt);
}
