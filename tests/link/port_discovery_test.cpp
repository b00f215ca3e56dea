// Discovery: which device is opened, with which line settings, and what the
// result is, for the device lists a machine can present.
#include "link/port_discovery.h"

#include <gtest/gtest.h>

#include <set>

#include "KXPlugin.h"
#include "core/port_write.h"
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
    void SetUp() override {
        bikePort().portHandle.store(kNoPort);
        forgetDiscoveryReports();
    }
    void TearDown() override {
        if (bikePort().portHandle.load() != kNoPort) ports->closePort(bikePort().portHandle.load());
        bikePort().portHandle.store(kNoPort);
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
        EXPECT_NE(bikePort().portHandle.load(), kNoPort);
    } else {
        EXPECT_TRUE(ports->appliedModes().empty());
        EXPECT_EQ(bikePort().portHandle.load(), kNoPort);
    }
}

FakeDevice unreadablePortName(FakeDevice d) {
    d.portNameReadable = false;
    return d;
}

FakeDevice withIds(FakeDevice d, std::vector<std::string> ids) {
    d.hardwareIds = std::move(ids);
    return d;
}

// What Windows' own CDC driver makes of the dongle, in two languages.
const std::vector<std::string> kDongleIds = {"USB\\VID_2458&PID_0001&REV_0001", "USB\\VID_2458&PID_0001"};

INSTANTIATE_TEST_SUITE_P(
    Devices, DiscoveryCases,
    ::testing::Values(
        DiscoveryCase{"DongleWinsOverUsbSerial",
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
        DiscoveryCase{"DescriptionMatchIsExactAndCaseSensitive",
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
        DiscoveryCase{"NothingPresent", {}, NotFound, {}, nullptr},
        // Hardware IDs, once no description matched.
        DiscoveryCase{
            "DongleUnderWindowsOwnDriver",
            {device("COM1", "Communications Port"), withIds(device("COM8", "USB Serial Device"), kDongleIds)},
            BleDongle,
            {"\\\\.\\COM8"},
            "57600,n,8,1"},
        DiscoveryCase{"DongleDescribedInGerman",
                      {withIds(device("COM8", "Serielles USB-Ger\xC3\xA4t"), kDongleIds)},
                      BleDongle,
                      {"\\\\.\\COM8"},
                      "57600,n,8,1"},
        DiscoveryCase{"NewerProlificChip",
                      {withIds(device("COM4", "Prolific PL2303GT USB Serial COM Port"),
                               {"USB\\VID_067B&PID_23A3&REV_0300", "USB\\VID_067B&PID_23A3"})},
                      CommandSerial,
                      {"\\\\.\\COM4"},
                      "115200,n,8,1"},
        DiscoveryCase{
            "FtdiPortOnItsOwnBus",
            {withIds(device("COM6", "USB Serial Converter"), {"FTDIBUS\\COMPORT&VID_0403&PID_6001"})},
            TildeSerial,
            {"\\\\.\\COM6"},
            "57600,n,8,1"},
        DiscoveryCase{"IdsAreMatchedInTheOrderOfKindsIgnoringCase",
                      {withIds(device("COM6", "A"), {"USB\\VID_0403&PID_6001"}),
                       withIds(device("COM3", "B"), {"usb\\vid_067b&pid_2303"})},
                      CommandSerial,
                      {"\\\\.\\COM3"},
                      "115200,n,8,1"},
        // Kind by kind: a kind found only by its IDs still wins over later kinds.
        DiscoveryCase{"DongleByIdsWinsOverUsbSerial",
                      {device("COM5", kUsbSerial), withIds(device("COM8", "USB Serial Device"), kDongleIds)},
                      BleDongle,
                      {"\\\\.\\COM8"},
                      "57600,n,8,1"},
        DiscoveryCase{"DongleByIdsWinsOverProlific",
                      {device("COM3", kProlific), withIds(device("COM8", "USB Serial Device"), kDongleIds)},
                      BleDongle,
                      {"\\\\.\\COM8"},
                      "57600,n,8,1"},
        DiscoveryCase{
            "ProlificByIdsWinsOverUsbSerial",
            {device("COM5", kUsbSerial),
             withIds(device("COM4", "Prolific PL2303GT USB Serial COM Port"), {"USB\\VID_067B&PID_23A3"})},
            CommandSerial,
            {"\\\\.\\COM4"},
            "115200,n,8,1"},
        DiscoveryCase{
            "WithinAKindTheDescriptionComesFirst",
            {withIds(device("COM6", "USB Serial Converter"), {"FTDIBUS\\COMPORT&VID_0403&PID_6001"}),
             device("COM5", kUsbSerial)},
            TildeSerial,
            {"\\\\.\\COM5"},
            "57600,n,8,1"},
        DiscoveryCase{"DescriptionOnCom0LeavesTheIdsOfItsKind",
                      {device("COM0", kProlific), withIds(device("COM4", "B"), {"USB\\VID_067B&PID_2303"}),
                       device("COM5", kUsbSerial)},
                      CommandSerial,
                      {"\\\\.\\COM4"},
                      "115200,n,8,1"},
        DiscoveryCase{"OnlyTheDongleProductOfItsVendor",
                      {withIds(device("COM8", "USB Serial Device"), {"USB\\VID_2458&PID_0002"})},
                      NotFound,
                      {},
                      nullptr},
        DiscoveryCase{"VendorIsAWholeComponent",
                      {withIds(device("COM8", "X"), {"USB\\VID_04031&PID_0001", "VID_067BX"})},
                      NotFound,
                      {},
                      nullptr},
        DiscoveryCase{"IdMatchOnCom0EndsItsSearch",
                      {withIds(device("COM0", "X"), kDongleIds), withIds(device("COM9", "Y"), kDongleIds)},
                      NotFound,
                      {},
                      nullptr}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, HeldPortGivesNotFoundWithoutTryingOtherKinds) {
    ports->devices = {device("COM7", kDongle), device("COM5", kUsbSerial)};
    ports->heldPaths = {"\\\\.\\COM7"};
    EXPECT_EQ(openBikePort(), NotFound);
    EXPECT_EQ(ports->openedPaths(), std::vector<std::string>{"\\\\.\\COM7"});
    EXPECT_EQ(bikePort().portHandle.load(), kNoPort);
    EXPECT_EQ(diagnostics.text(), "Y5: 5\n");
}

TEST_F(DiscoveryTest, WhyNothingWasOpenedIsPrintedOnceUntilItChanges) {
    const struct {
        std::vector<FakeDevice> devices;
        std::set<std::string> held;
        const char* printed;  // what this discovery adds to the log
    } steps[] = {
        {{device("COM7", kDongle)}, {"\\\\.\\COM7"}, "Y5: 5\n"},
        {{device("COM7", kDongle)}, {"\\\\.\\COM7"}, ""},  // retried: said already
        {{device("COM1", "Communications Port"), device("COM3", "USB Serial Device")},
         {},
         "Y6: \"Communications Port\" COM1, \"USB Serial Device\" COM3\n"},
        {{device("COM1", "Communications Port"), device("COM3", "USB Serial Device")}, {}, ""},
        {{}, {}, "Y6: no serial ports\n"},
        {{device("COM7", kDongle)}, {}, ""},  // opened: the next failure is news again
        {{}, {}, "Y6: no serial ports\n"},
        {{device("COM7", kDongle)}, {"\\\\.\\COM7"}, "Y5: 5\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.printed);
        ports->devices = step.devices;
        ports->heldPaths = step.held;
        diagnostics.clear();
        openBikePort();
        EXPECT_EQ(diagnostics.text(), step.printed);
        closeBikePort();
    }
}

TEST_F(DiscoveryTest, ALongListOfSeenDescriptionsIsCut) {
    for (int i = 1; i <= 40; ++i)
        ports->devices.push_back(device("COM" + std::to_string(i), "Communications Port"));
    EXPECT_EQ(openBikePort(), NotFound);
    const std::string text = diagnostics.text();
    EXPECT_EQ(text.rfind("Y6: \"Communications Port\" COM1, ", 0), 0u) << text;
    EXPECT_NE(text.find(" ...\n"), std::string::npos) << text;
    EXPECT_LT(text.size(), 450u);
    EXPECT_EQ(text.find('\n'), text.size() - 1);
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
        EXPECT_EQ(bikePort().portHandle.load(), kNoPort);
        EXPECT_EQ(ports->openPorts(), 0);
    }
}

TEST_F(DiscoveryTest, AnOpenPortIsClosedFirst) {
    ports->devices = {device("COM4", kUsbSerial)};
    ASSERT_EQ(openBikePort(), TildeSerial);
    const PortHandle first = bikePort().portHandle.load();
    diagnostics.clear();
    ASSERT_EQ(openBikePort(), TildeSerial);
    EXPECT_EQ(diagnostics.text(), "Y1\n");
    EXPECT_NE(bikePort().portHandle.load(), first);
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
    std::vector<std::vector<std::string>> ids;
    ASSERT_TRUE(listPorts(numbers, names, ids));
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
        PortNameCase{"", kRegSz, false, false, 0}, PortNameCase{"COM99999999999", kRegSz, true, false, 0},
        PortNameCase{"COM2147483647", kRegSz, true, true, 2147483647},
        PortNameCase{"COM2147483648", kRegSz, true, false, 0}));

}  // namespace
