// The standard devices of `kxsim ble` from their one-line description.
#include "tools/kxsim/fitness_device_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxsim::ble {
namespace {

TEST(FitnessDeviceList, DevicesTakeTheirProfileDefaultsAndSettings) {
    std::vector<FitnessDeviceOptions> devices;
    std::string error;
    ASSERT_TRUE(fitnessDevicesFromText(
        "trainer,quirks=split+needsstart,power=210/hr,quirks=u16rr,heartrate=140,name=Chest "
        "Strap/csc,addr=01:02:03:04:05:06,addrtype=1",
        devices, error))
        << error;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].profile, FitnessProfile::Trainer);
    EXPECT_EQ(devices[0].quirks, kQuirkSplitBikeData | kQuirkNeedsStart);
    EXPECT_EQ(devices[0].powerWatts, 210);
    EXPECT_EQ(devices[0].name, "Sim Trainer");
    EXPECT_EQ(devices[1].profile, FitnessProfile::HeartRate);
    EXPECT_EQ(devices[1].quirks, kQuirkStrapU16Rr);
    EXPECT_EQ(devices[1].heartRateBpm, 140);
    EXPECT_EQ(devices[1].name, "Chest Strap");
    EXPECT_EQ(devices[2].address, (BleAddress{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(devices[2].addressType, 1);
    EXPECT_NE(devices[0].address, fitnessDeviceOptions(FitnessProfile::Trainer, 0, 1).address);

    // Two devices of one profile get two addresses.
    ASSERT_TRUE(fitnessDevicesFromText("hr/hr", devices, error));
    EXPECT_NE(devices[0].address, devices[1].address);
}

TEST(FitnessDeviceList, MalformedListsAreRefusedWithAReason) {
    const char* cases[] = {
        "",
        "rower",
        "ftms,quirks=wobbly",
        "ftms,quirks=split+",
        "ftms,addr=0102030405",
        "ftms,addrtype=2",
        "ftms,cadence=fast",
        "ftms,power=-5",
        "ftms,colour=red",
        "ftms,cadence",
        "hr/",
        "ftms,name=123456789012345678901234567890",
    };
    for (const char* text : cases) {
        std::vector<FitnessDeviceOptions> devices;
        std::string error;
        EXPECT_FALSE(fitnessDevicesFromText(text, devices, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace kxsim::ble
