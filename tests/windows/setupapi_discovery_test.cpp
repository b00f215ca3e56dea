// Discovery over the real SetupAPI: Ports-class devices registered in the
// prefix are listed by the win32 layer, and discovery picks among them. The
// opening itself is recorded instead of done, so these cases need no ports.
// (A port held by another program cannot be shown here: wine does not enforce
// share mode 0 on serial devices. The test double covers it.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KXPlugin.h"
#include "core/port_write.h"
#include "link/port_discovery.h"
#include "support/diagnostics_capture.h"
#include "windows/support/registered_ports.h"

namespace {

using kx::wintest::PortDevice;
using kx::wintest::RegisteredPorts;

// The platform's enumeration; openings recorded and faked.
class OpenRecorder final : public kx::PortSystem {
public:
    std::vector<std::string> opened;
    std::vector<std::string> modes;

    std::unique_ptr<kx::SerialDeviceSet> openDeviceSet() override {
        return kx::platformPortSystem().openDeviceSet();
    }
    kx::PortHandle openPort(const char* path) override {
        opened.emplace_back(path);
        return 0x4000 + static_cast<kx::PortHandle>(opened.size());
    }
    bool applyLineSettings(kx::PortHandle, const char* mode) override {
        modes.emplace_back(mode);
        return true;
    }
    bool applyTimeouts(kx::PortHandle) override { return true; }
    kx::IoResult readPort(kx::PortHandle, std::uint8_t*, std::uint32_t) override { return {true, 0, 0}; }
    kx::IoResult writePort(kx::PortHandle, const std::uint8_t*, std::uint32_t size) override {
        return {true, size, 0};
    }
    void closePort(kx::PortHandle) override {}
    void interruptRead() override {}
    std::uint32_t lastError() override { return kx::platformPortSystem().lastError(); }
};

class SetupApiDiscovery : public ::testing::Test {
protected:
    void SetUp() override { kx::setPortSystem(&recorder); }
    void TearDown() override {
        kx::closeBikePort();
        kx::setPortSystem(nullptr);
    }

    OpenRecorder recorder;
    kx::test::DiagnosticsCapture diagnostics;
};

PortDevice port(const char* name, const char* description) { return PortDevice{name, description}; }
PortDevice withIds(const char* name, const char* description, std::vector<std::string> ids) {
    return PortDevice{name, description, REG_SZ, std::move(ids)};
}

TEST_F(SetupApiDiscovery, ListsNumbersAndDescriptionsInEnumerationOrder) {
    PortDevice noDescription{"COM9", std::nullopt};
    PortDevice noPortName{std::nullopt, "Bluegiga Bluetooth Low Energy"};
    RegisteredPorts registered(
        {port("COM4", "USB Serial Port"), noPortName, port("com12", "Communications Port"), noDescription});
    std::vector<std::int32_t> numbers;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> ids;
    ASSERT_TRUE(kx::listPorts(numbers, names, ids));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{4, 12, 9}));
    EXPECT_EQ(names, (std::vector<std::string>{"USB Serial Port", "Communications Port", ""}));
}

// (A "PortName" stored without its NUL comes back terminated under wine, so
// that case stays with the test double.)
TEST_F(SetupApiDiscovery, UnreadablePortNamesKeepTheDeviceOffTheLists) {
    PortDevice dword{"COM5", "USB Serial Port", REG_DWORD};
    RegisteredPorts registered(
        {port("COM", "A"), port("COM1a", "B"), port("LPT1", "C"), dword, port("COM8", "D")});
    std::vector<std::int32_t> numbers;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> ids;
    ASSERT_TRUE(kx::listPorts(numbers, names, ids));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{8}));
    EXPECT_EQ(names, (std::vector<std::string>{"D"}));
}

TEST_F(SetupApiDiscovery, SearchOrderPortZeroOtherAdaptersAndHardwareIds) {
    struct Case {
        const char* what;
        std::vector<PortDevice> devices;
        std::int32_t kind;
        std::vector<std::string> opened;
        std::vector<std::string> modes;
    };
    const Case cases[] = {
        {"the dongle wins over an earlier USB serial port",
         {port("COM4", "USB Serial Port"), port("COM7", "Bluegiga Bluetooth Low Energy")},
         BleDongle,
         {"\\\\.\\COM7"},
         {"57600,n,8,1"}},
        {"the Prolific adapter before USB serial",
         {port("COM5", "USB Serial Port"), port("COM3", "Prolific USB-to-Serial Comm Port")},
         CommandSerial,
         {"\\\\.\\COM3"},
         {"115200,n,8,1"}},
        {"Prolific on COM0: the next search runs",
         {port("COM0", "Prolific USB-to-Serial Comm Port"), port("COM5", "USB Serial Port")},
         TildeSerial,
         {"\\\\.\\COM5"},
         {"57600,n,8,1"}},
        {"the first USB serial port on COM0 ends its search",
         {port("COM0", "USB Serial Port"), port("COM5", "USB Serial Port")},
         NotFound,
         {},
         {}},
        {"another Low Energy adapter",
         {port("COM3", "Generic Bluetooth Low Energy Adapter"), port("COM4", "Communications Port")},
         OtherBleAdapter,
         {},
         {}},
        {"a dongle without a readable port name is not there",
         {port("COM5", "Communications Port"), PortDevice{std::nullopt, "Bluegiga Bluetooth Low Energy"}},
         NotFound,
         {},
         {}},
        {"descriptions match whole and case-sensitively",
         {port("COM2", "usb serial port"), port("COM3", "USB Serial Port (COM3)")},
         NotFound,
         {},
         {}},
        {"two-digit port numbers",
         {port("COM12", "USB Serial Port")},
         TildeSerial,
         {"\\\\.\\COM12"},
         {"57600,n,8,1"}},
        {"no devices", {}, NotFound, {}, {}},
        // Windows' own CDC driver describes the dongle "USB Serial Device" in
        // the system's language; newer adapter chips bring names of their own.
        {"the dongle under usbser.sys",
         {port("COM1", "Communications Port"),
          withIds("COM8", "USB Serial Device",
                  {"USB\\VID_2458&PID_0001&REV_0001", "USB\\VID_2458&PID_0001"})},
         BleDongle,
         {"\\\\.\\COM8"},
         {"57600,n,8,1"}},
        {"the dongle on a German system",
         {withIds("COM9", "Serielles USB-Ger\xE4t", {"USB\\VID_2458&PID_0001"})},
         BleDongle,
         {"\\\\.\\COM9"},
         {"57600,n,8,1"}},
        {"a newer Prolific chip",
         {withIds("COM3", "Prolific PL2303GT USB Serial COM Port", {"USB\\VID_067B&PID_23A3&REV_0300"})},
         CommandSerial,
         {"\\\\.\\COM3"},
         {"115200,n,8,1"}},
        {"a dongle known by its IDs wins over a USB serial port",
         {port("COM5", "USB Serial Port"), withIds("COM8", "USB Serial Device", {"USB\\VID_2458&PID_0001"})},
         BleDongle,
         {"\\\\.\\COM8"},
         {"57600,n,8,1"}},
        {"within a kind the description comes first",
         {withIds("COM6", "USB Serial Converter", {"FTDIBUS\\COMPORT&VID_0403&PID_6001"}),
          port("COM5", "USB Serial Port")},
         TildeSerial,
         {"\\\\.\\COM5"},
         {"57600,n,8,1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegisteredPorts registered(c.devices);
        recorder.opened.clear();
        recorder.modes.clear();
        EXPECT_EQ(kx::openBikePort(), c.kind);
        EXPECT_EQ(recorder.opened, c.opened);
        EXPECT_EQ(recorder.modes, c.modes);
        EXPECT_EQ(kx::bikePort().portHandle.load() != kx::kNoPort, c.kind > 0);
        kx::closeBikePort();
    }
}

TEST_F(SetupApiDiscovery, HardwareIdsAreListedWithEachDevice) {
    RegisteredPorts registered(
        {withIds("COM8", "USB Serial Device", {"USB\\VID_2458&PID_0001&REV_0001", "USB\\VID_2458&PID_0001"}),
         port("COM4", "Communications Port")});
    std::vector<std::int32_t> numbers;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> ids;
    ASSERT_TRUE(kx::listPorts(numbers, names, ids));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{8, 4}));
    EXPECT_EQ(ids, (std::vector<std::vector<std::string>>{
                       {"USB\\VID_2458&PID_0001&REV_0001", "USB\\VID_2458&PID_0001"}, {}}));
}

TEST_F(SetupApiDiscovery, NothingFoundNamesTheDescriptionsSeen) {
    kx::forgetDiscoveryReports();
    RegisteredPorts registered({port("COM1", "Communications Port"), port("COM3", "USB Serial Device")});
    EXPECT_EQ(kx::openBikePort(), NotFound);
    EXPECT_EQ(diagnostics.text(), "Y6: \"Communications Port\" COM1, \"USB Serial Device\" COM3\n");
}

TEST(Win32PortSystem, OpeningAPortThatIsNotThereFails) {
    kx::PortSystem& ports = kx::platformPortSystem();
    EXPECT_EQ(ports.openPort("\\\\.\\COM199"), kx::kNoPort);
    EXPECT_NE(ports.lastError(), 0u);
}

}  // namespace
