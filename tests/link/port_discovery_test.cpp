// Discovery: which device is opened, with which line settings, and what the
// result is, for the device lists a machine can present.
#include "link/port_discovery.h"

#include <gtest/gtest.h>

#include "KXPlugin.h"
#include "link/port_write.h"
#include "support/diagnostics_capture.h"
#include "support/fake_port_system.h"

using namespace kx;
using namespace kx::test;

namespace {

constexpr const char* kDongle = "Bluegiga Bluetooth Low Energy";
constexpr const char* kProlific = "Prolific USB-to-Serial Comm Port";
constexpr const char* kUsbSerial = "USB Serial Port";

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { portHandle = kNoPort; }
    void TearDown() override {
        if (portHandle != kNoPort) ports->closePort(portHandle);
        portHandle = kNoPort;
    }
    ScopedFakePorts ports;
    DiagnosticsCapture diagnostics;
};

struct DiscoveryCase {
    const char* name;
    std::vector<FakeDevice> devices;
    std::int32_t result;
    std::vector<std::string> opened;  // paths tried, in order
    const char* mode;                 // line settings applied, or null
};

class DiscoveryCases : public DiscoveryTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryCases, OpensTheRightPortWithItsLineSettings) {
    const DiscoveryCase& c = GetParam();
    ports->devices = c.devices;
    EXPECT_EQ(openBikePort(), c.result);
    EXPECT_EQ(ports->openedPaths(), c.opened);
    if (c.mode) {
        EXPECT_EQ(ports->appliedModes(), std::vector<std::string>{c.mode});
        EXPECT_NE(portHandle, kNoPort);
    } else {
        EXPECT_TRUE(ports->appliedModes().empty());
        EXPECT_EQ(portHandle, kNoPort);
    }
}

FakeDevice unreadablePortName(FakeDevice d) {
    d.portNameReadable = false;
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DiscoveryCases,
    ::testing::Values(DiscoveryCase{"DongleWinsOverUsbSerial",
                                    {device("COM4", kUsbSerial), device("COM7", kDongle)},
                                    BleDongle,
                                    {"\\\\.\\COM7"},
                                    "57600,n,8,1"},
                      DiscoveryCase{"ProlificBeforeUsbSerial",
                                    {device("COM5", kUsbSerial), device("COM3", kProlific)},
                                    CommandSerial,
                                    {"\\\\.\\COM3"},
                                    "115200,n,8,1"},
                      DiscoveryCase{"ProlificOnCom0FallsThroughToUsbSerial",
                                    {device("COM0", kProlific), device("COM5", kUsbSerial)},
                                    TildeSerial,
                                    {"\\\\.\\COM5"},
                                    "57600,n,8,1"},
                      DiscoveryCase{"FirstMatchOnCom0EndsItsSearch",
                                    {device("COM0", kUsbSerial), device("COM6", kUsbSerial)},
                                    NotFound,
                                    {},
                                    nullptr},
                      DiscoveryCase{"OtherLowEnergyAdapter",
                                    {device("COM9", "Generic Bluetooth Low Energy Adapter")},
                                    OtherBleAdapter,
                                    {},
                                    nullptr},
                      DiscoveryCase{
                          "DescriptionMatchIsExactAndCaseSensitive",
                          {device("COM2", "usb serial port"), device("COM3", "USB Serial Port (COM3)")},
                          NotFound,
                          {},
                          nullptr},
                      DiscoveryCase{"DongleWithUnreadablePortNameIsNotListed",
                                    {unreadablePortName(device("COM7", kDongle))},
                                    NotFound,
                                    {},
                                    nullptr},
                      DiscoveryCase{"PortsAbove9UseTheDevicePath",
                                    {device("com12", kUsbSerial)},
                                    TildeSerial,
                                    {"\\\\.\\COM12"},
                                    "57600,n,8,1"},
                      DiscoveryCase{"NothingPresent", {}, NotFound, {}, nullptr}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, HeldPortGivesNotFoundWithoutTryingOtherKinds) {
    ports->devices = {device("COM7", kDongle), device("COM5", kUsbSerial)};
    ports->heldPaths = {"\\\\.\\COM7"};
    EXPECT_EQ(openBikePort(), NotFound);
    EXPECT_EQ(ports->openedPaths(), std::vector<std::string>{"\\\\.\\COM7"});
    EXPECT_EQ(portHandle, kNoPort);
    EXPECT_EQ(diagnostics.text(), "");
}

TEST_F(DiscoveryTest, UnobtainableDeviceSetReportsTheError) {
    ports->deviceSetFails = true;
    ports->deviceSetError = 1234;
    EXPECT_EQ(openBikePort(), NotFound);
    EXPECT_EQ(diagnostics.text(), "Y2: 1234\n");
}

TEST_F(DiscoveryTest, FailedSettingsCloseThePort) {
    for (bool lineSettings : {true, false}) {
        ports->devices = {device("COM4", kUsbSerial)};
        ports->lineSettingsFail = lineSettings;
        ports->timeoutsFail = !lineSettings;
        diagnostics.clear();
        EXPECT_EQ(openBikePort(), NotFound);
        EXPECT_EQ(diagnostics.text(), "Y1\n");
        EXPECT_EQ(portHandle, kNoPort);
        EXPECT_EQ(ports->openPorts(), 0);
    }
}

TEST_F(DiscoveryTest, AnOpenPortIsClosedFirst) {
    ports->devices = {device("COM4", kUsbSerial)};
    ASSERT_EQ(openBikePort(), TildeSerial);
    const PortHandle first = portHandle;
    diagnostics.clear();
    ASSERT_EQ(openBikePort(), TildeSerial);
    EXPECT_EQ(diagnostics.text(), "Y1\n");
    EXPECT_NE(portHandle, first);
    EXPECT_EQ(ports->openPorts(), 1);
}

TEST_F(DiscoveryTest, UnreadableDescriptionIsListedEmpty) {
    FakeDevice noText = device("COM3", kDongle);
    noText.descriptionReadable = false;
    FakeDevice wrongType = device("COM4", kDongle);
    wrongType.descriptionType = kRegExpandSz;
    ports->devices = {noText, wrongType, device("COM5", kUsbSerial)};
    std::vector<std::int32_t> numbers;
    std::vector<std::string> names;
    ASSERT_TRUE(listPorts(numbers, names));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{3, 4, 5}));
    EXPECT_EQ(names, (std::vector<std::string>{"", "", kUsbSerial}));
}

TEST_F(DiscoveryTest, DeviceWhoseKeyCannotBeOpenedIsSkipped) {
    FakeDevice closed = device("COM3", kDongle);
    closed.keyOpens = false;
    ports->devices = {closed, device("COM5", kUsbSerial)};
    EXPECT_EQ(openBikePort(), TildeSerial);
}

struct PortNameCase {
    const char* text;
    std::uint32_t type;
    bool hasNul;
    bool ok;
    std::int32_t number;
};

class PortNames : public DiscoveryTest, public ::testing::WithParamInterface<PortNameCase> {};

TEST_P(PortNames, OnlyComFollowedByDigits) {
    const PortNameCase& c = GetParam();
    FakeDevice d = device(c.text, kUsbSerial);
    d.portNameType = c.type;
    d.portNameHasNul = c.hasNul;
    ports->devices = {d};
    auto set = ports->openDeviceSet();
    ASSERT_TRUE(set->selectDevice(0));
    std::int32_t number = -1;
    EXPECT_EQ(readPortNumber(*set, number), c.ok) << c.text;
    if (c.ok) {
        EXPECT_EQ(number, c.number);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PortNames,
    ::testing::Values(
        PortNameCase{"COM7", kRegSz, true, true, 7}, PortNameCase{"com12", kRegSz, true, true, 12},
        PortNameCase{"cOm3", kRegExpandSz, true, true, 3}, PortNameCase{"COM0", kRegSz, true, true, 0},
        PortNameCase{"COM", kRegSz, true, false, 0}, PortNameCase{"COM1a", kRegSz, true, false, 0},
        PortNameCase{"LPT1", kRegSz, true, false, 0}, PortNameCase{"COM 1", kRegSz, true, false, 0},
        PortNameCase{"COM7", kRegSz, false, false, 0}, PortNameCase{"COM7", kRegDword, true, false, 0},
        PortNameCase{"", kRegSz, false, false, 0}, PortNameCase{"COM99999999999", kRegSz, true, false, 0}));

}  // namespace
