// Advertising data of standard fitness devices: service lists, names and the
// fitness machine's service data, merged per address; the choice of profile.
#include "protocols/fitness_advertising.h"

#include <gtest/gtest.h>

#include <string>

#include "protocols/fitness_test_bytes.h"

using namespace kx;
using namespace kx::test;

namespace {

const Bytes kFlags = {0x02, 0x01, 0x06};
// A trainer listing speed and cadence, fitness machine and power, as one does.
const Bytes kTrainerServices = {0x07, 0x03, 0x16, 0x18, 0x26, 0x18, 0x18, 0x18};
const Bytes kIndoorBikeData = {0x06, 0x16, 0x26, 0x18, 0x01, 0x20, 0x00};
const Bytes kTreadmillData = {0x06, 0x16, 0x26, 0x18, 0x01, 0x01, 0x00};

Bytes named(std::uint8_t type, const std::string& name) {
    return Bytes{static_cast<std::uint8_t>(name.size() + 1), type} + Bytes(name.begin(), name.end());
}

AdvertisedFitness read(const Bytes& data, FitnessDecode expected = FitnessDecode::Ok) {
    AdvertisedFitness a;
    EXPECT_EQ(decodeExact(readAdvertising, data, a), expected);
    return a;
}

TEST(Advertising, ServicesNameAndMachineData) {
    struct Case {
        const char* name;
        Bytes data;
        FitnessDecode status;
        std::uint32_t listed;
        std::uint32_t bike;  // offeredBikeServices
        const char* deviceName;
        bool complete;
    };
    const Case cases[] = {
        {"trainer with three services and bike data", kFlags + kTrainerServices + kIndoorBikeData,
         FitnessDecode::Ok, kFitnessMachineService | kCyclingPowerService | kSpeedCadenceService,
         kBikeServices, "", false},
        {"incomplete list: a power meter", kFlags + Bytes{0x03, 0x02, 0x18, 0x18}, FitnessDecode::Ok,
         kCyclingPowerService, kCyclingPowerService, "", false},
        {"a strap with its name", Bytes{0x03, 0x03, 0x0D, 0x18} + named(0x09, "HRM-Pro"), FitnessDecode::Ok,
         kHeartRateService, 0, "HRM-Pro", true},
        {"a shortened name", named(0x08, "KICKR"), FitnessDecode::Ok, 0, 0, "KICKR", false},
        {"machine data alone is a fitness machine", kIndoorBikeData, FitnessDecode::Ok, 0,
         kFitnessMachineService, "", false},
        {"a treadmill is no bike", Bytes{0x03, 0x03, 0x26, 0x18} + kTreadmillData, FitnessDecode::Ok,
         kFitnessMachineService, 0, "", false},
        {"other services and data are passed over",
         Bytes{0x05, 0x03, 0x0F, 0x18, 0x0A, 0x18, 0x04, 0x16, 0x0F, 0x18, 0x64}, FitnessDecode::Ok, 0, 0, "",
         false},
        {"zero length ends the data", kTrainerServices + Bytes{0x00, 0x03, 0x03, 0x0D, 0x18},
         FitnessDecode::Ok, kBikeServices, kBikeServices, "", false},
        {"a structure past the end", kTrainerServices + Bytes{0x05, 0x09, 'A', 'B'}, FitnessDecode::Truncated,
         kBikeServices, kBikeServices, "", false},
        {"a length byte alone at the end", kTrainerServices + Bytes{0x03}, FitnessDecode::Truncated,
         kBikeServices, kBikeServices, "", false},
        {"an odd byte in a list", Bytes{0x04, 0x03, 0x18, 0x18, 0x16}, FitnessDecode::Invalid,
         kCyclingPowerService, kCyclingPowerService, "", false},
        {"machine data cut", Bytes{0x05, 0x16, 0x26, 0x18, 0x01, 0x20}, FitnessDecode::Invalid, 0, 0, "",
         false},
        {"nothing", {}, FitnessDecode::Ok, 0, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AdvertisedFitness a = read(c.data, c.status);
        EXPECT_EQ(a.listedServices, c.listed);
        EXPECT_EQ(offeredBikeServices(a), c.bike);
        EXPECT_STREQ(a.name, c.deviceName);
        EXPECT_EQ(a.nameComplete, c.complete);
    }
    const AdvertisedFitness bike = read(kIndoorBikeData);
    EXPECT_TRUE(bike.hasMachineData && bike.machineAvailable);
    EXPECT_EQ(bike.machineType, 0x20);
}

TEST(Advertising, NamesAreCutWholeCharactersAndAtTheirNul) {
    const std::string thirtyFive(35, 'x');
    EXPECT_EQ(std::string(read(named(0x09, thirtyFive)).name), std::string(31, 'x'));
    // "é" (C3 A9) split by the cut at 31 bytes goes whole.
    const std::string accent = std::string(30, 'a') + "\xC3\xA9" + "b";
    EXPECT_EQ(std::string(read(named(0x09, accent)).name), std::string(30, 'a'));
    // A euro sign (E2 82 AC) ending exactly at byte 31 stays.
    const std::string euro = std::string(28, 'a') + "\xE2\x82\xAC" + "zz";
    EXPECT_EQ(std::string(read(named(0x09, euro)).name), std::string(28, 'a') + "\xE2\x82\xAC");
    EXPECT_EQ(std::string(read(named(0x09, std::string("Bike\0junk", 9))).name), "Bike");
}

TEST(Advertising, MergedPerAddressAcrossAdvertisementAndScanResponse) {
    const std::uint8_t trainer[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0xC6};
    const std::uint8_t strap[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const Bytes advertisement = kFlags + kTrainerServices + kIndoorBikeData;
    const Bytes scanResponse = named(0x09, "Trainer 42");
    const Bytes strapAdvertisement = Bytes{0x03, 0x03, 0x0D, 0x18} + named(0x08, "HR");

    AdvertisingTable table;
    const auto& first = table.add(trainer, 1, -60, advertisement.data(), advertisement.size());
    EXPECT_EQ(offeredBikeServices(first.fitness), kBikeServices);
    EXPECT_STREQ(first.fitness.name, "");
    table.add(strap, 0, -70, strapAdvertisement.data(), strapAdvertisement.size());
    const auto& merged = table.add(trainer, 1, -58, scanResponse.data(), scanResponse.size());
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(offeredBikeServices(merged.fitness), kBikeServices);  // the services stay
    EXPECT_STREQ(merged.fitness.name, "Trainer 42");
    EXPECT_EQ(merged.addressType, 1);
    EXPECT_EQ(merged.rssi, -58);

    // A shortened name never replaces a complete one; a complete one replaces a shortened one.
    const Bytes shortName = named(0x08, "Tr");
    EXPECT_STREQ(table.add(trainer, 1, -58, shortName.data(), shortName.size()).fitness.name, "Trainer 42");
    const Bytes strapName = named(0x09, "HR Strap");
    EXPECT_STREQ(table.add(strap, 0, -70, strapName.data(), strapName.size()).fitness.name, "HR Strap");
    // The same address with the other address type is another device.
    EXPECT_STREQ(table.add(trainer, 0, -58, nullptr, 0).fitness.name, "");
    EXPECT_EQ(table.size(), 3u);

    // A malformed packet adds what it could read and says so.
    FitnessDecode status = FitnessDecode::Ok;
    const Bytes cut = Bytes{0x03, 0x03, 0x0D, 0x18, 0x09, 0x09, 'X'};
    const std::uint8_t other[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(table.add(other, 0, -90, cut.data(), cut.size(), &status).fitness.listedServices,
              kHeartRateService);
    EXPECT_EQ(status, FitnessDecode::Truncated);
}

TEST(Advertising, AFullTableGivesUpTheLongestUnheard) {
    AdvertisingTable table;
    const Bytes power = {0x03, 0x03, 0x18, 0x18};
    std::uint8_t address[6] = {};
    for (std::uint8_t i = 0; i < AdvertisingTable::kCapacity; ++i) {
        address[0] = i;
        table.add(address, 0, 0, power.data(), power.size());
    }
    address[0] = 0;
    table.add(address, 0, 0, nullptr, 0);  // device 0 heard again: device 1 is now the oldest
    address[0] = 0xEE;
    table.add(address, 0, 0, nullptr, 0);
    EXPECT_EQ(table.size(), AdvertisingTable::kCapacity);
    bool sawZero = false, sawOne = false, sawNew = false;
    for (std::size_t i = 0; i < table.size(); ++i) {
        sawZero |= table.at(i).address[0] == 0;
        sawOne |= table.at(i).address[0] == 1;
        if (table.at(i).address[0] == 0xEE) {
            sawNew = true;
            EXPECT_EQ(table.at(i).fitness.listedServices, 0u);  // nothing of the device it replaced
        }
    }
    EXPECT_TRUE(sawZero && sawNew);
    EXPECT_FALSE(sawOne);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
}

TEST(Advertising, TheBestProfileOfWhatIsOfferedAndAccepted) {
    struct Case {
        std::uint32_t offered, accepted, best;
    };
    const Case cases[] = {
        {kBikeServices, kBikeServices, kFitnessMachineService},
        {kBikeServices, kCyclingPowerService | kSpeedCadenceService, kCyclingPowerService},
        {kCyclingPowerService | kSpeedCadenceService, kBikeServices, kCyclingPowerService},
        {kSpeedCadenceService, kBikeServices | kHeartRateService, kSpeedCadenceService},
        {kFitnessMachineService, kCyclingPowerService, 0},
        {kHeartRateService, kHeartRateService, 0},  // a strap is never the bike
        {0, kBikeServices, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offered << " offered, " << c.accepted << " accepted");
        EXPECT_EQ(bestBikeService(c.offered, c.accepted), c.best);
    }
}

}  // namespace
