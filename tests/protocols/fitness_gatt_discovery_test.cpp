// GATT discovery events of one connection into the table of the wanted
// services, characteristic value handles and their client configurations.
#include "protocols/fitness_gatt_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "protocols/bgapi_channel.h"
#include "protocols/bgapi_messages.h"
#include "protocols/fitness_advertising.h"
#include "protocols/fitness_test_bytes.h"

using namespace kx;
using namespace kx::test;

namespace {

constexpr std::uint8_t kConnection = 1;

// The payload in an allocation of exactly its size.
FitnessDecode feed(FitnessDecode (*handler)(GattTable&, BgapiPayload), GattTable& table,
                   const Bytes& payload) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[payload.size() + 1]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty()) std::memcpy(copy.get(), payload.data(), payload.size());
    // The size travels as one byte, so a payload may have at most 255 bytes. The copy is freed on
    // return; what the tests read from the table afterwards must have been stored there by value.
    return handler(table, BgapiPayload(copy.get(), static_cast<std::uint8_t>(payload.size())));
}

// Builds the event's payload: connection, first and last handle with the low byte first, then the
// UUID preceded by its length. Handles and connection are not checked, so the same helper also
// builds the invalid events.
Bytes groupFound(std::uint16_t start, std::uint16_t end, const Bytes& uuid,
                 std::uint8_t connection = kConnection) {
    return Bytes{connection} + u16(start) + u16(end) + array(uuid);
}
// Same layout with a single handle: connection, handle, UUID length, UUID.
Bytes informationFound(std::uint16_t handle, const Bytes& uuid, std::uint8_t connection = kConnection) {
    return Bytes{connection} + u16(handle) + array(uuid);
}
// A 16-bit UUID on the Bluetooth base UUID, as some stacks report it.
Bytes longForm(std::uint16_t uuid) {
    // UUIDs are sent with the lowest byte first, so the 16-bit part sits at bytes 12 and 13:
    // 0x1826 ends in 0x26, 0x18, 0x00, 0x00.
    return Bytes{0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00} + u16(uuid) +
           Bytes{0, 0};
}
// Not on the Bluetooth base UUID, so it has no short form and must match none of the wanted
// services or characteristics.
const Bytes kVendorUuid = {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0,
                           0x93, 0xF3, 0xA3, 0xB5, 0x01, 0x00, 0x40, 0x6E};

// A trainer's attributes, at uneven handles, as find_information lists them.
const std::vector<std::pair<std::uint16_t, Bytes>> kTrainerAttributes = {
    // Fitness Machine 0x0010-0x0022.
    {0x10, u16(0x2800)},
    {0x11, u16(0x2803)},
    {0x12, u16(0x2ACC)},  // feature: read only, no configuration
    {0x13, u16(0x2803)},
    {0x14, u16(0x2AD2)},
    {0x15, u16(0x2902)},
    {0x16, u16(0x2803)},
    {0x17, longForm(0x2AD6)},
    {0x19, u16(0x2803)},
    {0x1A, u16(0x2AD9)},
    {0x1B, u16(0x2901)},  // a user description before the configuration
    {0x1C, u16(0x2902)},
    {0x1D, u16(0x2803)},
    {0x1E, u16(0x2ADA)},  // status without a configuration of its own...
    {0x1F, u16(0x2803)},
    {0x20, kVendorUuid},
    {0x21, u16(0x2902)},  // ...so this one is the vendor value's
    // Cycling Power 0x0030-0x0036.
    {0x30, u16(0x2800)},
    {0x31, u16(0x2803)},
    {0x32, u16(0x2A63)},
    {0x33, u16(0x2902)},
    {0x34, u16(0x2803)},
    {0x35, u16(0x2A65)},  // power feature: not wanted, its configuration not taken
    {0x36, u16(0x2902)},
};

// Replays a complete discovery: the reset ties the table to the connection, then come the service
// groups, then the attributes. Attributes go in rising handle order, because a client
// configuration belongs to the value listed before it.
GattTable discoveredTrainer() {
    GattTable table;
    resetGattTable(table, kConnection);
    // Mixes wanted and unwanted services, one of them in the long form and one reaching up to
    // 0xFFFF, the highest handle.
    const Bytes groups[] = {groupFound(0x01, 0x07, u16(0x1800)), groupFound(0x10, 0x22, u16(0x1826)),
                            groupFound(0x30, 0x36, longForm(0x1818)), groupFound(0x40, 0xFFFF, kVendorUuid)};
    // Groups nobody wants must also return Ok: they are well formed and simply leave no entry.
    for (const Bytes& g : groups) EXPECT_EQ(feed(gattGroupFound, table, g), FitnessDecode::Ok);
    for (const auto& [handle, uuid] : kTrainerAttributes)
        EXPECT_EQ(feed(gattInformationFound, table, informationFound(handle, uuid)), FitnessDecode::Ok);
    return table;
}

TEST(GattDiscovery, ValueHandlesAndTheirClientConfigurations) {
    const GattTable table = discoveredTrainer();
    EXPECT_EQ(gattServiceRange(table, kFitnessMachineService).start, 0x10);
    EXPECT_EQ(gattServiceRange(table, kFitnessMachineService).end, 0x22);
    EXPECT_EQ(gattServiceRange(table, kCyclingPowerService).start, 0x30);
    // Handle 0 is not a valid attribute handle, so a start of 0 stands for a service that was not
    // found.
    EXPECT_EQ(gattServiceRange(table, kSpeedCadenceService).start, 0);
    EXPECT_EQ(gattServiceRange(table, kHeartRateService).start, 0);

    struct Expected {
        FitnessCharacteristic c;
        std::uint16_t value, config;
    };
    // A 0 marks a missing value or configuration. The control point keeps 0x1C although a user
    // description stands between, whereas the status gets none because another characteristic
    // begins before the next configuration.
    const Expected expected[] = {
        {FitnessCharacteristic::MachineFeature, 0x12, 0},
        {FitnessCharacteristic::IndoorBikeData, 0x14, 0x15},
        {FitnessCharacteristic::ResistanceRange, 0x17, 0},
        {FitnessCharacteristic::ControlPoint, 0x1A, 0x1C},
        {FitnessCharacteristic::MachineStatus, 0x1E, 0},
        {FitnessCharacteristic::CyclingPowerMeasurement, 0x32, 0x33},
        {FitnessCharacteristic::CscMeasurement, 0, 0},
        {FitnessCharacteristic::HeartRateMeasurement, 0, 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(static_cast<int>(e.c));
        EXPECT_EQ(valueHandle(table, e.c), e.value);
        EXPECT_EQ(configHandle(table, e.c), e.config);
        // Absent characteristics are left out of the reverse lookup, since handle 0 leads to None
        // and not to the characteristic in question.
        if (e.value) {
            EXPECT_EQ(characteristicAt(table, e.value), e.c);
        }
    }
    // Only value handles can be looked up; 0x15 is in the table, but as the configuration of the
    // bike data.
    EXPECT_EQ(characteristicAt(table, 0x15), FitnessCharacteristic::None);
    EXPECT_EQ(characteristicAt(table, 0), FitnessCharacteristic::None);

    EXPECT_TRUE(gattServes(table, kFitnessMachineService));
    EXPECT_TRUE(gattServes(table, kCyclingPowerService));
    EXPECT_FALSE(gattServes(table, kSpeedCadenceService));
    EXPECT_FALSE(gattServes(table, kHeartRateService));
    // Holds because the control point was found together with its configuration at 0x1C.
    EXPECT_TRUE(gattControllable(table));
}

TEST(GattDiscovery, WhatAMeasurementLacksIsNotServed) {
    GattTable table;
    resetGattTable(table, kConnection);
    // A strap whose measurement has no client configuration.
    feed(gattGroupFound, table, groupFound(0x0C, 0x0F, u16(0x180D)));
    // The value at 0x0E is followed directly by the next declaration, so the strap offers no way
    // to switch its notifications on.
    for (const auto& [handle, uuid] : std::vector<std::pair<std::uint16_t, Bytes>>{
             {0x0C, u16(0x2800)}, {0x0D, u16(0x2803)}, {0x0E, u16(0x2A37)}, {0x0F, u16(0x2803)}})
        feed(gattInformationFound, table, informationFound(handle, uuid));
    EXPECT_EQ(valueHandle(table, FitnessCharacteristic::HeartRateMeasurement), 0x0E);
    // Finding the value is not enough: without a configuration handle no measurement could be
    // subscribed to.
    EXPECT_FALSE(gattServes(table, kHeartRateService));
    // A control point that cannot indicate does not make the machine controllable.
    feed(gattInformationFound, table, informationFound(0x20, u16(0x2AD9)));
    EXPECT_FALSE(gattControllable(table));
    // A second value of a kind already found keeps the first, and its configuration is not taken.
    feed(gattInformationFound, table, informationFound(0x30, u16(0x2A37)));
    // This configuration follows the ignored second value at 0x30. Attaching it to the first one
    // would make the link write to the wrong characteristic.
    feed(gattInformationFound, table, informationFound(0x31, u16(0x2902)));
    EXPECT_EQ(valueHandle(table, FitnessCharacteristic::HeartRateMeasurement), 0x0E);
    EXPECT_EQ(configHandle(table, FitnessCharacteristic::HeartRateMeasurement), 0);
    // A handle already recorded, named again as something else, is not believed.
    EXPECT_EQ(feed(gattInformationFound, table, informationFound(0x0E, u16(0x2AD2))), FitnessDecode::Invalid);
    // The contradicting event leaves no trace: no bike data appears, and the handle keeps its
    // first meaning.
    EXPECT_EQ(valueHandle(table, FitnessCharacteristic::IndoorBikeData), 0);
    EXPECT_EQ(characteristicAt(table, 0x0E), FitnessCharacteristic::HeartRateMeasurement);
}

TEST(GattDiscovery, MalformedOrForeignEventsChangeNothing) {
    struct Case {
        const char* name;
        // Selects the handler: gattGroupFound if true, gattInformationFound if false.
        bool group;
        Bytes payload;
        FitnessDecode status;
    };
    // The complete payloads name the heart rate service or its measurement, both of which the
    // table wants. An event accepted by mistake would therefore show up in the checks below.
    const Case cases[] = {
        {"group of another connection", true, groupFound(0x50, 0x60, u16(0x180D), 2), FitnessDecode::Invalid},
        {"group ending before it starts", true, groupFound(0x60, 0x50, u16(0x180D)), FitnessDecode::Invalid},
        {"group at handle 0", true, groupFound(0x00, 0x50, u16(0x180D)), FitnessDecode::Invalid},
        {"group with a 3-byte UUID", true, groupFound(0x50, 0x60, {0x0D, 0x18, 0x00}),
         FitnessDecode::Invalid},
        {"group with its UUID cut", true, Bytes{kConnection, 0x50, 0, 0x60, 0, 2, 0x0D},
         FitnessDecode::Truncated},
        {"group without its UUID", true, Bytes{kConnection, 0x50, 0, 0x60, 0}, FitnessDecode::Truncated},
        {"group cut in its end handle", true, Bytes{kConnection, 0x50, 0, 0x60}, FitnessDecode::Truncated},
        {"group with a byte to spare", true, groupFound(0x50, 0x60, u16(0x180D)) + Bytes{0},
         FitnessDecode::ExtraBytes},
        {"information of another connection", false, informationFound(0x51, u16(0x2A37), 0),
         FitnessDecode::Invalid},
        {"information at handle 0", false, informationFound(0x00, u16(0x2A37)), FitnessDecode::Invalid},
        {"information with its UUID cut", false, Bytes{kConnection, 0x51, 0, 16, 0x37, 0x2A},
         FitnessDecode::Truncated},
        {"information cut in its handle", false, Bytes{kConnection, 0x51}, FitnessDecode::Truncated},
        {"nothing", false, {}, FitnessDecode::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GattTable table;
        // A new table for each case, so nothing carries over from the one before.
        resetGattTable(table, kConnection);
        EXPECT_EQ(feed(c.group ? gattGroupFound : gattInformationFound, table, c.payload), c.status);
        // For the payload with a spare byte only the status is checked; what the table holds
        // afterwards is left open here.
        if (c.status != FitnessDecode::ExtraBytes) {
            EXPECT_EQ(gattServiceRange(table, kHeartRateService).start, 0);
            EXPECT_EQ(valueHandle(table, FitnessCharacteristic::HeartRateMeasurement), 0);
        }
    }
}

TEST(GattDiscovery, ClientConfigurationsWrittenAsTwoBytes) {
    // What the link writes after discovery, on the wire: notifications for the
    // measurement, indications for the control point, nothing for a read-only value.
    const GattTable table = discoveredTrainer();
    // Must come before the first bgapiSend(), so that the recorder receives the commands that
    // sentWire() returns below.
    installRecorder();
    for (FitnessCharacteristic c :
         {FitnessCharacteristic::IndoorBikeData, FitnessCharacteristic::ControlPoint,
          FitnessCharacteristic::MachineFeature}) {
        const std::uint16_t value = clientConfigurationFor(c);
        // 0 means there is nothing to switch on. Without this skip, the feature would cause a
        // write to handle 0, as it has no configuration.
        if (value == 0) continue;
        const Bytes bytes = u16(value);
        // The write goes to the configuration's handle, not to that of the value.
        bgapiSend(kCommandAttclientAttributeWrite, kConnection, configHandle(table, c), bytes.size(),
                  bytes.data());
    }
    // Detaches the output, so later sends no longer reach the recorder. What it has collected can
    // still be read.
    dongleBgapi().output.store(nullptr);
    // In the first message, 0x06 is the payload length: connection 1, handle 0x0015 in two bytes,
    // data length 2 and the two data bytes 0x0001 for notifications. The second differs in its
    // handle, 0x001C, and in 0x0002 for indications.
    EXPECT_EQ(sentWire(), (std::vector<Bytes>{{0x00, 0x06, 0x04, 0x05, 0x01, 0x15, 0x00, 0x02, 0x01, 0x00},
                                              {0x00, 0x06, 0x04, 0x05, 0x01, 0x1C, 0x00, 0x02, 0x02, 0x00}}));
    // The value follows from the kind of characteristic alone: the status gets notifications here
    // although the trainer above has no configuration for it.
    EXPECT_EQ(clientConfigurationFor(FitnessCharacteristic::MachineStatus), 0x0001);
    EXPECT_EQ(clientConfigurationFor(FitnessCharacteristic::HeartRateMeasurement), 0x0001);
    EXPECT_EQ(clientConfigurationFor(FitnessCharacteristic::ResistanceRange), 0);
    EXPECT_EQ(clientConfigurationFor(FitnessCharacteristic::None), 0);
}

TEST(GattDiscovery, UuidsInTheirShortAndLongForms) {
    std::uint16_t uuid = 0;
    EXPECT_TRUE(shortUuid(u16(0x2AD2).data(), 2, uuid));
    EXPECT_EQ(uuid, 0x2AD2);
    EXPECT_TRUE(shortUuid(longForm(0x1826).data(), 16, uuid));
    EXPECT_EQ(uuid, 0x1826);
    // Sixteen bytes are not enough; the other twelve and the top two must match the base UUID as
    // well.
    EXPECT_FALSE(shortUuid(kVendorUuid.data(), 16, uuid));
    Bytes thirtyTwoBit = longForm(0x2AD2);
    // Bytes 14 and 15 hold the upper half of a 32-bit UUID. Ignoring them would mistake 0x00012AD2
    // for 0x2AD2.
    thirtyTwoBit[14] = 0x01;  // 0x00012AD2: on the base, but no 16-bit UUID
    EXPECT_FALSE(shortUuid(thirtyTwoBit.data(), 16, uuid));
    // The length passed in decides, not the data behind the pointer: one byte is no UUID.
    EXPECT_FALSE(shortUuid(u16(0x2AD2).data(), 1, uuid));
}

}  // namespace
