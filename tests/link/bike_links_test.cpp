// The per-kind rows: each kind's port is found by its description and by its
// hardware IDs and opened with its line settings, connecting to it makes its
// row the active one, and the bike commands reach that bike as its kind
// takes them.
#include "link/bike_links.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "KXPlugin.h"
#include "core/port_write.h"
#include "link/port_discovery.h"
#include "ride/bike_commands.h"
#include "support/diagnostics_capture.h"
#include "support/fake_port_system.h"

using namespace kx;
using namespace kx::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct KindCase {
    const char* name;
    std::int32_t kind;
    const char* description;
    const char* hardwareId;  // of an adapter whose driver describes it otherwise
    const char* mode;
    std::vector<Bytes> commandWrites;  // of KXSetResistance(12), KXWearingHeadset(1), KXWearingHeadset(0)
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class EachKind : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        KXInit();
        resetBikeCommands();
    }
    void TearDown() override {
        KXCloseBike();
        KXInit();
    }
    ScopedFakePorts ports;
    DiagnosticsCapture diagnostics;
};

// An adapter whose driver describes it otherwise, known by its hardware IDs.
FakeDevice knownById(const char* id) {
    FakeDevice d = device("COM4", "USB Serial Device");
    d.hardwareIds = {id};
    return d;
}

TEST_P(EachKind, IsFoundByItsDescriptionOrHardwareIdsAndOpenedWithItsLineSettings) {
    const KindCase& c = GetParam();
    for (const FakeDevice& d : {device("COM4", c.description), knownById(c.hardwareId)}) {
        SCOPED_TRACE(d.description);
        // Beside a device no row knows, which is never opened.
        ports->devices = {device("COM2", "Communications Port"), d};
        for (const std::int32_t onlyKind : {0, c.kind}) {
            EXPECT_EQ(openBikePort(onlyKind), c.kind);
            ASSERT_FALSE(ports->appliedModes().empty());
            EXPECT_EQ(ports->appliedModes().back(), c.mode);
            EXPECT_EQ(ports->openedPaths().back(), "\\\\.\\COM4");
        }
        closeBikePort();
    }
    EXPECT_EQ(ports->openedPaths().size(), 4u);
}

TEST_P(EachKind, ConnectingMakesItsRowActiveAndTheCommandsReachTheBikeAsItTakesThem) {
    const KindCase& c = GetParam();
    ports->devices = {device("COM4", c.description)};
    BikeState state{};
    KXConnectBike(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, c.kind);
    EXPECT_EQ(activeBikeLink().kind, c.kind);
    ports->clearWrites();  // the wireless link's bring-up
    KXSetResistance(12);
    KXWearingHeadset(1);
    KXWearingHeadset(0);
    EXPECT_EQ(ports->writes(), c.commandWrites);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachKind,
                         ::testing::Values(KindCase{"Dongle",
                                                    BleDongle,
                                                    "Bluegiga Bluetooth Low Energy",
                                                    "USB\\VID_2458&PID_0001&REV_0001",
                                                    "57600,n,8,1",
                                                    {}},  // held until a type 3 bike streams
                                           KindCase{"CommandBike",
                                                    CommandSerial,
                                                    "Prolific USB-to-Serial Comm Port",
                                                    "USB\\VID_067B&PID_23A3",
                                                    "115200,n,8,1",
                                                    {{0xA0, 0x86, 12}, {0xA0, 0x87}, {0xA0, 0x88}}},
                                           KindCase{"TildeBike",
                                                    TildeSerial,
                                                    "USB Serial Port",
                                                    "FTDIBUS\\COMPORT&VID_0403&PID_6001",
                                                    "57600,n,8,1",
                                                    {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
