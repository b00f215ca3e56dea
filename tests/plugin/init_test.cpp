// KXInit, KXSetGameName, KXGetLFID.
#include "plugin/init.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KXPlugin.h"
#include "core/diagnostics.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "plugin/plugin.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_update.h"
#include "ride/ride_state.h"

using namespace kx;

TEST(Init, LfidPointerIsStableAndClearedByInit) {
    KXInit();
    const LfidRecord* record = KXGetLFID();
    const LfidRecord zero{};
    EXPECT_EQ(std::memcmp(record, &zero, sizeof zero), 0);
    connectedBike().lfid.set(0, 7);
    connectedBike().lfid.set(21, 9);
    EXPECT_EQ(record->bytes[0], 7);
    EXPECT_EQ(record->halfWord >> 8, 9);
    KXInit();
    EXPECT_EQ(KXGetLFID(), record);
    EXPECT_EQ(std::memcmp(record, &zero, sizeof zero), 0);
}

TEST(Init, GameNameIsCutTo255BytesAndResetByInit) {
    KXInit();
    EXPECT_STREQ(plugin.host.gameName, "unknown");
    const std::string longName(300, 'g');
    KXSetGameName(longName.c_str());
    EXPECT_EQ(std::string(plugin.host.gameName), longName.substr(0, 255));
    KXSetGameName("");
    EXPECT_STREQ(plugin.host.gameName, "");
    KXSetGameName(nullptr);
    EXPECT_STREQ(plugin.host.gameName, "");
    KXInit();
    EXPECT_STREQ(plugin.host.gameName, "unknown");
}

TEST(Init, TwiceGivesTheSameStateAsOnce) {
    KXInit();
    plugin.ride.previousCount = 17;
    plugin.update.reprogramAllowed.store(0);
    plugin.ride.heartRateFollower.position = 80.0f;
    KXInit();
    const double ticks = plugin.host.ticksPerMillisecond;
    KXInit();
    EXPECT_EQ(plugin.host.ticksPerMillisecond, ticks);
    EXPECT_EQ(plugin.ride.previousCount, -1);
    EXPECT_EQ(plugin.update.reprogramAllowed.load(), 1);
    EXPECT_EQ(plugin.ride.gyroDirection, -1);
    EXPECT_EQ(plugin.ride.heartRateFollower.position, 0.0f);
    EXPECT_EQ(plugin.ride.heartRateFollower.stiffness, 200.0f);
    EXPECT_FLOAT_EQ(plugin.ride.heartRateFollower.damping, 28.284271f);
    EXPECT_EQ(recordHandOver().expectedLength.load(), 0);
    EXPECT_EQ(bikePort().portHandle.load(), kNoPort);
}

// KXInit puts back what belongs to a connection and keeps what outlives one:
// the 0xA0 receiver's image, the resistance level and the host's handler.
TEST(Init, ResetsTheConnectionGroupsAndKeepsTheLongLivedOnes) {
    KXInit();
    const DiagnosticHandler handler = [](const char*, void*) {};
    setDiagnosticHandler(handler, nullptr);
    plugin.link.commandLink.store(1);
    plugin.handOver.expectedLength.store(8);
    plugin.bike.bikeReady.store(1);
    plugin.update.updatePending.store(1);
    plugin.update.firmwareImageSize.store(16);
    plugin.commandReceiver.commandRecord[4] = 0x21;
    plugin.commands.resistanceLevel = 12;

    KXInit();
    EXPECT_EQ(plugin.link.commandLink.load(), 0);
    EXPECT_EQ(plugin.handOver.expectedLength.load(), 0);
    EXPECT_EQ(plugin.bike.bikeReady.load(), 0);
    EXPECT_EQ(plugin.update.updatePending.load(), 0);
    EXPECT_EQ(plugin.update.firmwareImageSize.load(), 0);
    EXPECT_EQ(plugin.commandReceiver.commandRecord[4], 0x21);
    EXPECT_EQ(plugin.commands.resistanceLevel, 12);
    EXPECT_EQ(plugin.diagnostics.handler, handler);

    setDiagnosticHandler(nullptr, nullptr);
    plugin.commandReceiver = CommandReceiver{};
    plugin.commands = BikeCommands{};
}
