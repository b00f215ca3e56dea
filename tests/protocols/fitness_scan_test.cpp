// Which standard device the scan connects to, and when: the best accepted
// service, once its name can be known, never one passed over.
#include "protocols/fitness_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/ble_test_wire.h"

using namespace kx;
using namespace kx::test;

namespace {

// Values for the second byte of the payload that packet() builds. The tests get a device from
// types 0 and 4, and none from type 3 whatever it carries.
constexpr std::uint8_t kAdvertisement = 0, kNonConnectable = 3, kScanResponse = 4;
const Bytes kTrainer = {0x11, 0x77, 0x18, 0x00, 0x3B, 0xD2};
const Bytes kStrap = {0x11, 0x0D, 0x18, 0x00, 0x7E, 0xE1};

// FTMS, CP and CSC listed, and the indoor-bike machine data.
const Bytes kTrainerAdvertising = {0x02, 0x01, 0x06, 0x07, 0x03, 0x26, 0x18, 0x18, 0x18,
                                   0x16, 0x18, 0x06, 0x16, 0x26, 0x18, 0x01, 0x20, 0x00};
// Flags, then a list holding the one service 0x180D, low byte first. No name structure is in it,
// so a test has to append name() or follow it with a scan response.
const Bytes kStrapAdvertising = {0x02, 0x01, 0x06, 0x03, 0x03, 0x0D, 0x18};

// The length byte counts the type byte 0x09 as well as the text: "Trainer" has 7 characters, so
// the structure starts 0x08, 0x09. It is one byte wide, which limits the text to 254 characters.
Bytes name(const std::string& text) {
    return Bytes{static_cast<std::uint8_t>(text.size() + 1), 0x09} + Bytes(text.begin(), text.end());
}

// Ten bytes come before the data: two, the six of the address, the address type and 0xFF. array()
// then puts the data's length byte in front of it.
Bytes packet(std::uint8_t type, const Bytes& address, const Bytes& data, std::uint8_t addressType = 1) {
    return Bytes{0xC8, type} + address + Bytes{addressType, 0xFF} + array(data);
}

// The packet is usually a temporary that is gone once the calling statement ends, yet the tests
// read choice.device afterwards. The device of a Choice therefore must not lie in the payload.
FitnessScan::Choice consider(FitnessScan& scan, const Bytes& p, std::uint32_t wanted,
                             const std::uint8_t* only = nullptr) {
    return scan.consider(BgapiPayload(p.data(), p.size()), wanted, only);
}

TEST(FitnessScan, ConnectsOnTheScanResponseWithTheBestAcceptedService) {
    struct Case {
        std::uint32_t wanted;
        std::uint32_t service;
    } cases[] = {
        {kBikeServices, kFitnessMachineService},
        {kCyclingPowerService | kSpeedCadenceService, kCyclingPowerService},
        {kSpeedCadenceService, kSpeedCadenceService},
        {kHeartRateService, 0},  // a trainer is no strap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // A new scan for each case, so that the services heard in the case before cannot answer
        // for this one.
        FitnessScan scan;
        // The advertisement alone holds no name: not yet.
        EXPECT_EQ(consider(scan, packet(kAdvertisement, kTrainer, kTrainerAdvertising), c.wanted).device,
                  nullptr);
        const FitnessScan::Choice choice =
            consider(scan, packet(kScanResponse, kTrainer, name("Trainer")), c.wanted);
        // The trainer lists no heart rate service, so here null is the right result and the checks
        // below, which dereference the device, have to be skipped.
        if (c.service == 0) {
            EXPECT_EQ(choice.device, nullptr);
            continue;
        }
        ASSERT_NE(choice.device, nullptr);
        EXPECT_EQ(choice.service, c.service);
        EXPECT_EQ(Bytes(choice.device->address, choice.device->address + 6), kTrainer);
        EXPECT_EQ(choice.device->addressType, 1);
        EXPECT_STREQ(choice.device->fitness.name, "Trainer");
    }
}

TEST(FitnessScan, AnAdvertisementWithItsNameIsTakenAtOnce) {
    FitnessScan scan;
    // Address type 0 differs from packet()'s default of 1, so the check below shows that it comes
    // from the packet itself.
    const FitnessScan::Choice choice = consider(
        scan, packet(kAdvertisement, kStrap, kStrapAdvertising + name("Strap"), 0), kHeartRateService);
    ASSERT_NE(choice.device, nullptr);
    EXPECT_EQ(choice.service, kHeartRateService);
    EXPECT_EQ(choice.device->addressType, 0);
}

TEST(FitnessScan, WhatIsNotTaken) {
    {
        SCOPED_TRACE("nothing wanted");
        FitnessScan scan;
        // The result is ignored: this packet only makes the services known, so that the scan
        // response completes the device and the empty wanted mask is what rules it out.
        consider(scan, packet(kAdvertisement, kTrainer, kTrainerAdvertising), 0);
        EXPECT_EQ(consider(scan, packet(kScanResponse, kTrainer, name("T")), 0).device, nullptr);
    }
    {
        SCOPED_TRACE("a packet that cannot be connected to");
        FitnessScan scan;
        // Services and name come together, which is enough for type 0 to be taken at once; here
        // the packet type alone prevents it.
        EXPECT_EQ(
            consider(scan, packet(kNonConnectable, kTrainer, kTrainerAdvertising + name("T")), kBikeServices)
                .device,
            nullptr);
    }
    {
        SCOPED_TRACE("another address than the one wanted");
        FitnessScan scan;
        const std::uint8_t only[6] = {1, 2, 3, 4, 5, 6};
        consider(scan, packet(kAdvertisement, kTrainer, kTrainerAdvertising), kBikeServices, only);
        EXPECT_EQ(consider(scan, packet(kScanResponse, kTrainer, name("T")), kBikeServices, only).device,
                  nullptr);
    }
    {
        SCOPED_TRACE("passed over, until forgotten");
        FitnessScan scan;
        scan.passOver(kTrainer.data());
        consider(scan, packet(kAdvertisement, kTrainer, kTrainerAdvertising), kBikeServices);
        EXPECT_EQ(consider(scan, packet(kScanResponse, kTrainer, name("T")), kBikeServices).device, nullptr);
        scan.forget();
        // The advertisement is repeated after forget(), so the test does not depend on whether
        // services heard while the device was passed over were kept.
        consider(scan, packet(kAdvertisement, kTrainer, kTrainerAdvertising), kBikeServices);
        EXPECT_NE(consider(scan, packet(kScanResponse, kTrainer, name("T")), kBikeServices).device, nullptr);
    }
    {
        SCOPED_TRACE("a payload cut short");
        FitnessScan scan;
        const Bytes p = packet(kScanResponse, kTrainer, name("T"));
        // Ten bytes end just before the data's length byte: the address is whole, but there is no
        // array to read.
        EXPECT_EQ(consider(scan, Bytes(p.begin(), p.begin() + 10), kBikeServices).device, nullptr);
    }
}

TEST(FitnessScan, TheNewestFourPassedOverAreKept) {
    FitnessScan scan;
    Bytes addresses[5];
    for (int i = 0; i < 5; ++i) {
        addresses[i] = kTrainer;
        // The five addresses differ in this byte alone, from 0 to 4. Passing over the fifth pushes
        // out the first, so address 0 may be chosen again while 1 to 4 stay excluded.
        addresses[i][0] = static_cast<std::uint8_t>(i);
        scan.passOver(addresses[i].data());
    }
    EXPECT_FALSE(scan.passedOver(addresses[0].data()));
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(scan.passedOver(addresses[i].data()));
}

}  // namespace
