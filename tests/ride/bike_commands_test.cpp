// KXSetResistance and KXWearingHeadset on the serial path, against the port
// test double.
#include "ride/bike_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KXPlugin.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "link/connection.h"
#include "plugin/init.h"
#include "protocols/connected_bike.h"
#include "support/diagnostics_capture.h"
#include "support/fake_port_system.h"

using namespace kx;
using namespace kx::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

class BikeCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetPluginState();
        resetBikeCommands();  // its load-time state
        connectCommandBike();
    }
    void TearDown() override {
        bikePort().portHandle.store(kNoPort);
        recordHandOver().expectedLength.store(0);
    }

    // A connection as KXConnectBike leaves it, without the reader.
    void connectCommandBike() {
        activeLink().connectionNumber.store(activeLink().connectionNumber.load() + 1);
        recordHandOver().expectedLength.store(8);
        activeLink().tildeLink.store(0);
        activeLink().commandLink.store(1);
        connectedBike().typeThreeBike.store(1);
        bikePort().portHandle.store(ports->openPort("COM4"));
    }
    void connectTilde() {
        activeLink().connectionNumber.store(activeLink().connectionNumber.load() + 1);
        recordHandOver().expectedLength.store(22);
        activeLink().tildeLink.store(1);
        activeLink().commandLink.store(0);
        connectedBike().typeThreeBike.store(0);
        bikePort().portHandle.store(ports->openPort("COM5"));
    }

    ScopedFakePorts ports;
    DiagnosticsCapture diagnostics;
};

struct CommandCase {
    std::string name;
    std::function<void()> calls;
    std::vector<Bytes> writes;  // one entry per write call
};

class SerialCommands : public BikeCommandsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SerialCommands, ReachTheBikeAsOneWritePerMessage) {
    GetParam().calls();
    EXPECT_EQ(ports->writes(), GetParam().writes);
    EXPECT_EQ(diagnostics.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Calls, SerialCommands,
                         ::testing::Values(CommandCase{"FirstLevelAfterLoadIsSentEvenIfZero",
                                                       [] { KXSetResistance(0); },
                                                       {{0xA0, 0x86, 0x00}}},
                                           CommandCase{"LevelAboveTheRangeIsClampedAndThenARepeat",
                                                       [] {
                                                           KXSetResistance(30);
                                                           KXSetResistance(25);
                                                           KXSetResistance(255);
                                                       },
                                                       {{0xA0, 0x86, 25}}},
                                           CommandCase{"OnlyChangesAreSent",
                                                       [] {
                                                           KXSetResistance(7);
                                                           KXSetResistance(7);
                                                           KXSetResistance(8);
                                                           KXSetResistance(7);
                                                       },
                                                       {{0xA0, 0x86, 7}, {0xA0, 0x86, 8}, {0xA0, 0x86, 7}}},
                                           CommandCase{
                                               "HeadsetIsSentEveryTime",
                                               [] {
                                                   KXWearingHeadset(1);
                                                   KXWearingHeadset(1);
                                                   KXWearingHeadset(0);
                                                   KXWearingHeadset(2);
                                               },
                                               {{0xA0, 0x87}, {0xA0, 0x87}, {0xA0, 0x88}, {0xA0, 0x87}}}),
                         [](const auto& info) { return info.param.name; });

// A level counts as sent only once a bike that takes commands got it.
TEST_F(BikeCommandsTest, OtherBikesGetNothingAndTheLevelIsSentWhenAskedAgainOnOneThatTakesIt) {
    connectTilde();
    KXSetResistance(7);
    KXWearingHeadset(1);
    sendHeldCommands();
    EXPECT_TRUE(ports->writes().empty());
    EXPECT_EQ(bikeCommands().resistanceLevel, 7);

    connectCommandBike();
    sendHeldCommands();  // what was held belonged to the tilde bike's connection
    EXPECT_TRUE(ports->writes().empty());
    KXSetResistance(7);
    KXSetResistance(7);  // now a repetition
    EXPECT_EQ(ports->writes(), (std::vector<Bytes>{{0xA0, 0x86, 7}}));
}

// No port (released, lost): the latest level and headset state are held and
// go out once each when the port is back, whatever was asked meanwhile.
TEST_F(BikeCommandsTest, HeldWithoutAPortAndSentOnceWhenItIsBack) {
    const PortHandle port = bikePort().portHandle.load();
    bikePort().portHandle.store(kNoPort);
    KXSetResistance(12);
    KXSetResistance(13);
    KXSetResistance(13);
    KXWearingHeadset(0);
    KXWearingHeadset(1);
    sendHeldCommands();
    EXPECT_TRUE(ports->writes().empty());
    EXPECT_EQ(diagnostics.text(), "");

    bikePort().portHandle.store(port);
    KXSetResistance(13);  // asked again while held: nothing extra
    sendHeldCommands();
    sendHeldCommands();
    EXPECT_EQ(ports->writes(), (std::vector<Bytes>{{0xA0, 0x86, 13}, {0xA0, 0x87}}));
    KXSetResistance(13);
    EXPECT_EQ(ports->writes().size(), 2u);
}

TEST_F(BikeCommandsTest, NothingIsHeldWithoutAConnection) {
    recordHandOver().expectedLength.store(0);
    KXSetResistance(12);
    KXWearingHeadset(1);
    recordHandOver().expectedLength.store(8);
    sendHeldCommands();
    EXPECT_TRUE(ports->writes().empty());
    KXSetResistance(12);  // never sent: not a repetition
    EXPECT_EQ(ports->writes(), (std::vector<Bytes>{{0xA0, 0x86, 12}}));
}

TEST_F(BikeCommandsTest, FailedWritesAreReportedOnceExceptPendingIo) {
    ports->writeError = 22;
    KXSetResistance(12);
    KXWearingHeadset(1);
    EXPECT_EQ(diagnostics.text(), "Y4: 22\nY4: 22\n");
    KXSetResistance(12);  // the failed level is not retried
    EXPECT_EQ(diagnostics.text(), "Y4: 22\nY4: 22\n");

    diagnostics.clear();
    ports->writeError = 997;
    KXSetResistance(13);
    KXWearingHeadset(0);
    EXPECT_EQ(diagnostics.text(), "");
}

}  // namespace
