// Standard fitness devices behind the simulated dongle, driven with BGAPI
// bytes as a host sends them and judged by the events a host receives (the
// measurements read back with the library's own decoders).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocols/fitness_advertising.h"
#include "protocols/fitness_cycling_measurements.h"
#include "protocols/fitness_heart_rate.h"
#include "protocols/fitness_indoor_bike_data.h"
#include "protocols/fitness_machine_control.h"
#include "tests/tools/simulated_dongle.h"
#include "tools/kxsim/ble_dongle.h"
#include "tools/kxsim/fitness_devices.h"

namespace kxsim {
namespace {

using ble::FitnessDeviceOptions;
using ble::FitnessHandles;
using ble::FitnessProfile;

bool isCompleted(const Message& m) { return m.is(true, 4, 1); }
bool isValue(const Message& m) { return m.is(true, 4, 5); }

Bytes le16(unsigned value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

Bytes command(std::uint8_t cls, std::uint8_t id, Bytes payload) {
    Bytes bytes(4 + payload.size());
    bytes[0] = 0x00;
    bytes[1] = static_cast<std::uint8_t>(payload.size());
    bytes[2] = cls;
    bytes[3] = id;
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    return bytes;
}

Bytes readGroups(std::uint8_t connection, unsigned start = 1, unsigned end = 0xFFFF, unsigned type = 0x2800) {
    Bytes p = {connection};
    for (unsigned v : {start, end}) {
        const Bytes b = le16(v);
        p.insert(p.end(), b.begin(), b.end());
    }
    p.push_back(2);
    const Bytes t = le16(type);
    p.insert(p.end(), t.begin(), t.end());
    return command(4, 1, p);
}

Bytes findInformation(std::uint8_t connection, unsigned start, unsigned end) {
    Bytes p = {connection};
    for (unsigned v : {start, end}) {
        const Bytes b = le16(v);
        p.insert(p.end(), b.begin(), b.end());
    }
    return command(4, 3, p);
}

Bytes readHandle(std::uint8_t connection, unsigned handle) {
    Bytes p = {connection};
    const Bytes b = le16(handle);
    p.insert(p.end(), b.begin(), b.end());
    return command(4, 4, p);
}

Bytes writeHandle(std::uint8_t connection, unsigned handle, const Bytes& data) {
    Bytes p = {connection};
    const Bytes b = le16(handle);
    p.insert(p.end(), b.begin(), b.end());
    p.push_back(static_cast<std::uint8_t>(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    return command(4, 5, p);
}

Bytes connectDirect(const ble::BleAddress& address, std::uint8_t type) {
    Bytes p(address.begin(), address.end());
    p.insert(p.end(), {type, 0x18, 0x00, 0x28, 0x00, 0xC8, 0x00, 0x00, 0x00});
    return command(6, 3, p);
}

class Dongle : public SimulatedDongle {
public:
    explicit Dongle(std::vector<FitnessDeviceOptions> devices, ble::BleDongleOptions bikes = {})
        : SimulatedDongle([&](EventLog log) { return makeBleDongle(bikes, devices, std::move(log)); }),
          devices_(devices) {}

    // Scans briefly and connects device `index`; its connection handle.
    int connect(std::size_t index) {
        host(command(6, 7, {0xC8, 0x00, 0xC8, 0x00, 0x01}));
        host(command(6, 2, {0x01}));
        runFor(0.15);
        host(connectDirect(devices_[index].address, devices_[index].addressType));
        runFor(0.05);
        for (const Message& m : take()) {
            if (m.is(true, 3, 0) && Bytes(m.payload.begin() + 2, m.payload.begin() + 8) ==
                                        Bytes(devices_[index].address.begin(), devices_[index].address.end()))
                return m.payload[0];
        }
        return -1;
    }

    // Sends a procedure and runs until it ends: the events of its connection
    // (notifications left out), the response first.
    std::vector<Message> procedure(const Bytes& bytes) {
        const std::uint8_t connection = bytes[4];
        host(bytes);
        std::vector<Message> messages;
        for (int ms = 0; ms < 2000; ++ms) {
            for (Message& m : take()) {
                if (m.event && (m.payload[0] != connection || (isValue(m) && m.payload[3] != 0))) continue;
                const bool ends =
                    isCompleted(m) || (isValue(m) && m.payload[3] == 0) || (!m.event && m.u16(1) != 0);
                messages.push_back(std::move(m));
                if (ends) return messages;
            }
            runFor(0.001);
        }
        ADD_FAILURE() << "the procedure never ended";
        return messages;
    }

    // The ATT result of a write: procedure_completed's result.
    unsigned write(std::uint8_t connection, unsigned handle, const Bytes& data) {
        const auto messages = procedure(writeHandle(connection, handle, data));
        return isCompleted(messages.back()) ? messages.back().u16(1) : 0xFFFF;
    }

    // Values sent on their own over `seconds`: (handle, bytes, indication).
    std::vector<std::pair<unsigned, Bytes>> values(double seconds, std::uint8_t connection, int type = 1) {
        runFor(seconds);
        std::vector<std::pair<unsigned, Bytes>> values;
        for (const Message& m : take()) {
            if (isValue(m) && m.payload[0] == connection && m.payload[3] == type)
                values.emplace_back(m.u16(1), m.array(4));
        }
        return values;
    }

private:
    std::vector<FitnessDeviceOptions> devices_;
};

std::vector<Bytes> valuesOf(const std::vector<std::pair<unsigned, Bytes>>& values, unsigned handle) {
    std::vector<Bytes> out;
    for (const auto& [h, v] : values) {
        if (h == handle) out.push_back(v);
    }
    return out;
}

Dongle single(FitnessProfile profile, std::uint32_t quirks = 0) {
    return Dongle({ble::fitnessDeviceOptions(profile, quirks)});
}

// ---------------------------------------------------------------- GATT procedures

// (handle, 16-bit uuid; 0 for a 128-bit one) of each group_found, checked to end with success.
std::vector<std::pair<unsigned, unsigned>> groups(const std::vector<Message>& messages) {
    std::vector<std::pair<unsigned, unsigned>> found;
    for (const Message& m : messages) {
        if (!m.is(true, 4, 2)) continue;
        const Bytes uuid = m.array(5);
        found.emplace_back(m.u16(1), uuid.size() == 2 ? uuid[0] | uuid[1] << 8 : 0);
        EXPECT_GE(m.u16(3), m.u16(1)) << "a group ends at or after its start";
    }
    return found;
}

TEST(FitnessGatt, EachProfileListsItsPrimaryServicesAtTheirHandles) {
    using Groups = std::vector<std::pair<unsigned, unsigned>>;
    const std::pair<FitnessProfile, Groups> cases[] = {
        {FitnessProfile::Ftms, {{0x01, 0x1800}, {0x08, 0x1801}, {0x20, 0x1826}, {0x80, 0}}},
        {FitnessProfile::Power, {{0x01, 0x1800}, {0x08, 0x1801}, {0x40, 0x1818}, {0x80, 0}}},
        {FitnessProfile::Csc, {{0x01, 0x1800}, {0x08, 0x1801}, {0x50, 0x1816}, {0x80, 0}}},
        {FitnessProfile::HeartRate, {{0x01, 0x1800}, {0x08, 0x1801}, {0x60, 0x180D}, {0x80, 0}}},
        {FitnessProfile::Trainer,
         {{0x01, 0x1800}, {0x08, 0x1801}, {0x20, 0x1826}, {0x40, 0x1818}, {0x50, 0x1816}, {0x80, 0}}},
    };
    for (const auto& [profile, expected] : cases) {
        Dongle dongle = single(profile);
        ASSERT_EQ(dongle.connect(0), 0);
        const auto messages = dongle.procedure(readGroups(0));
        ASSERT_TRUE(messages.front().is(false, 4, 1));
        EXPECT_EQ(messages.front().u16(1), 0u);
        EXPECT_EQ(groups(messages), expected);
        ASSERT_TRUE(isCompleted(messages.back()));
        EXPECT_EQ(messages.back().u16(1), 0u);
    }
}

TEST(FitnessGatt, ProcedureEventsArriveOverSeveralExchangesNotWithTheResponse) {
    Dongle dongle = single(FitnessProfile::Trainer);
    ASSERT_EQ(dongle.connect(0), 0);
    dongle.host(readGroups(0));
    ASSERT_EQ(dongle.take().size(), 1u) << "only the response at once";
    // Exchanges of the connect's longest interval, 50 ms: three 16-bit
    // services each, the 128-bit one alone, then the end.
    std::vector<double> times;
    for (int ms = 0; ms < 400; ++ms) {
        dongle.runFor(0.001);
        for (const Message& m : dongle.take()) {
            if (m.is(true, 4, 2) || isCompleted(m)) times.push_back(dongle.now);
        }
    }
    ASSERT_EQ(times.size(), 7u);
    EXPECT_EQ(times[0], times[2]);
    EXPECT_LT(times[2], times[3]);
    EXPECT_EQ(times[3], times[4]);
    EXPECT_LT(times[5], times[6]);
    EXPECT_NEAR(times[6] - times[0], 0.15, 0.0021);
}

TEST(FitnessGatt, FindInformationGivesEachValueItsConfigurationAfterIt) {
    Dongle dongle = single(FitnessProfile::Ftms);
    ASSERT_EQ(dongle.connect(0), 0);
    const auto messages = dongle.procedure(findInformation(0, 0x20, 0x31));
    std::vector<std::pair<unsigned, unsigned>> found;
    for (const Message& m : messages) {
        if (m.is(true, 4, 4)) found.emplace_back(m.u16(1), m.array(3)[0] | m.array(3)[1] << 8);
    }
    const std::vector<std::pair<unsigned, unsigned>> expected = {
        {0x20, 0x2800}, {0x21, 0x2803}, {0x22, 0x2ACC}, {0x23, 0x2803}, {0x24, 0x2AD2},
        {0x25, 0x2901}, {0x26, 0x2902}, {0x27, 0x2803}, {0x28, 0x2AD6}, {0x29, 0x2803},
        {0x2A, 0x2AD9}, {0x2B, 0x2902}, {0x2C, 0x2803}, {0x2D, 0x2ADA}, {0x2E, 0x2902},
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(messages.back().u16(1), 0u);

    const auto empty = dongle.procedure(findInformation(0, 0x0C, 0x1F));
    EXPECT_EQ(empty.back().u16(1), 0x040Au) << "nothing in a gap";
    const auto backwards = dongle.procedure(findInformation(0, 0x30, 0x20));
    EXPECT_EQ(backwards.back().u16(1), 0x0401u);
}

TEST(FitnessGatt, ReadsAnswerWithTheValueOrEndWithTheAttError) {
    const struct {
        unsigned handle;
        Bytes value;  // empty: an error
        unsigned error;
    } cases[] = {
        {FitnessHandles::kResistanceRange, {0x0A, 0x00, 0xF0, 0x00, 0x0A, 0x00}, 0},
        {FitnessHandles::kMachineFeature, {0x86, 0x54, 0x00, 0x00, 0x0C, 0x20, 0x00, 0x00}, 0},
        {FitnessHandles::kIndoorBikeDataConfig, {0x00, 0x00}, 0},
        {0x0021, {0x02, 0x22, 0x00, 0xCC, 0x2A}, 0},  // the declaration: read, value handle, uuid
        {0x0003, {'S', 'i', 'm', ' ', 'F', 'T', 'M', 'S', ' ', 'B', 'i', 'k', 'e'}, 0},
        {FitnessHandles::kIndoorBikeData, {}, 0x0402},
        {FitnessHandles::kControlPoint, {}, 0x0402},
        {0x0030, {}, 0x0401},
        {0x0000, {}, 0x0401},
    };
    Dongle dongle = single(FitnessProfile::Ftms);
    ASSERT_EQ(dongle.connect(0), 0);
    for (const auto& c : cases) {
        const auto messages = dongle.procedure(readHandle(0, c.handle));
        const Message& last = messages.back();
        if (c.error == 0) {
            ASSERT_TRUE(isValue(last)) << c.handle;
            EXPECT_EQ(last.u16(1), c.handle);
            EXPECT_EQ(last.array(4), c.value) << c.handle;
        } else {
            ASSERT_TRUE(isCompleted(last)) << c.handle;
            EXPECT_EQ(last.u16(1), c.error) << c.handle;
            EXPECT_EQ(last.u16(3), c.handle);
        }
    }
}

TEST(FitnessGatt, WritesEndWithTheirAttResult) {
    const struct {
        unsigned handle;
        Bytes data;
        unsigned result;
    } cases[] = {
        {FitnessHandles::kIndoorBikeDataConfig, {0x01, 0x00}, 0},
        {FitnessHandles::kIndoorBikeDataConfig, {0x01}, 0x040D},
        {FitnessHandles::kIndoorBikeDataConfig, {0x01, 0x00, 0x00}, 0x040D},
        {FitnessHandles::kControlPoint, {0x00}, 0x04FD},  // its indications are off
        {FitnessHandles::kMachineFeature, {0x00}, 0x0403},
        {0x0031, {0x01, 0x00}, 0x0401},
    };
    Dongle dongle = single(FitnessProfile::Ftms);
    ASSERT_EQ(dongle.connect(0), 0);
    for (const auto& c : cases) {
        const auto messages = dongle.procedure(writeHandle(0, c.handle, c.data));
        ASSERT_TRUE(messages.front().is(false, 4, 5));
        EXPECT_EQ(messages.front().u16(1), 0u) << "the response takes the write";
        ASSERT_TRUE(isCompleted(messages.back()));
        EXPECT_EQ(messages.back().u16(1), c.result) << c.handle;
        EXPECT_EQ(messages.back().u16(3), c.handle);
    }
}

TEST(FitnessGatt, OneProcedureAtATimePerConnection) {
    Dongle dongle({ble::fitnessDeviceOptions(FitnessProfile::Ftms),
                   ble::fitnessDeviceOptions(FitnessProfile::HeartRate)});
    ASSERT_EQ(dongle.connect(0), 0);
    ASSERT_EQ(dongle.connect(1), 1);
    dongle.host(readGroups(0));
    dongle.host(readHandle(0, FitnessHandles::kResistanceRange));
    dongle.host(readHandle(1, 0x0003));  // another connection is free
    const auto responses = dongle.take();
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0].u16(1), 0u);
    EXPECT_EQ(responses[1].u16(1), 0x0181u) << "busy";
    EXPECT_EQ(responses[2].u16(1), 0u);
    dongle.runFor(0.3);
    int reads = 0;
    int completions = 0;
    for (const Message& m : dongle.take()) {
        reads += isValue(m) && m.payload[3] == 0 ? 1 : 0;
        completions += isCompleted(m) ? 1 : 0;
    }
    EXPECT_EQ(reads, 1) << "only the strap's name";
    EXPECT_EQ(completions, 1) << "only the service discovery";
    EXPECT_TRUE(isValue(dongle.procedure(readHandle(0, FitnessHandles::kResistanceRange)).back()));
}

TEST(FitnessGatt, EveryAttclientCommandOnADeviceGetsOneResponseOfItsSize) {
    // Response payload sizes of attclient 0..11, as the protocol defines them.
    const std::size_t sizes[12] = {3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 3};
    for (std::uint8_t id = 0; id < 12; ++id) {
        Dongle dongle = single(FitnessProfile::Ftms);
        ASSERT_EQ(dongle.connect(0), 0);
        dongle.host(command(4, id, {0x00, 0x24, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00}));
        const auto messages = dongle.take();
        ASSERT_FALSE(messages.empty()) << int{id};
        EXPECT_TRUE(messages[0].is(false, 4, id)) << int{id};
        EXPECT_EQ(messages[0].payload.size(), sizes[id]) << int{id};
    }
}

// ---------------------------------------------------------------- advertising

TEST(FitnessAdvertising, ServiceListsInTheAdvertisementAndTheNameOnlyInTheScanResponse) {
    const struct {
        FitnessProfile profile;
        std::uint32_t listed;
        bool machineData;
    } cases[] = {
        {FitnessProfile::Ftms, kx::kFitnessMachineService, true},
        {FitnessProfile::Power, kx::kCyclingPowerService, false},
        {FitnessProfile::Csc, kx::kSpeedCadenceService, false},
        {FitnessProfile::HeartRate, kx::kHeartRateService, false},
        {FitnessProfile::Trainer, kx::kBikeServices, true},
    };
    for (const auto& c : cases) {
        const FitnessDeviceOptions options = ble::fitnessDeviceOptions(c.profile);
        for (const std::uint8_t active : {0, 1}) {
            Dongle dongle({options});
            dongle.host(command(6, 7, {0xC8, 0x00, 0xC8, 0x00, active}));
            dongle.host(command(6, 2, {0x01}));
            dongle.take();
            dongle.runFor(0.5);
            int advertisements = 0;
            int scanResponses = 0;
            for (const Message& m : dongle.take()) {
                ASSERT_TRUE(m.is(true, 6, 0));
                EXPECT_EQ(Bytes(m.payload.begin() + 2, m.payload.begin() + 8),
                          Bytes(options.address.begin(), options.address.end()));
                EXPECT_EQ(m.payload[8], options.addressType);
                const Bytes data = m.array(10);
                ASSERT_LE(data.size(), 31u);
                kx::AdvertisedFitness read;
                ASSERT_EQ(kx::readAdvertising(data.data(), data.size(), read), kx::FitnessDecode::Ok);
                if (m.payload[1] == 0) {
                    ++advertisements;
                    EXPECT_EQ(read.listedServices, c.listed);
                    EXPECT_FALSE(read.hasName);
                    EXPECT_EQ(read.hasMachineData, c.machineData);
                    if (c.machineData) {
                        EXPECT_TRUE(read.machineAvailable && (read.machineType & 0x20) != 0);
                    }
                } else {
                    ASSERT_EQ(m.payload[1], 4);
                    ++scanResponses;
                    EXPECT_EQ(read.listedServices, 0u);
                    EXPECT_EQ(std::string(read.name), options.name);
                }
            }
            EXPECT_GE(advertisements, 4);
            EXPECT_EQ(scanResponses, active ? advertisements : 0);
        }
    }
}

// ---------------------------------------------------------------- connections

TEST(FitnessConnections, ThreeLinksAtOnceAndTheFourthIsRefused) {
    std::vector<FitnessDeviceOptions> devices = {
        ble::fitnessDeviceOptions(FitnessProfile::Ftms), ble::fitnessDeviceOptions(FitnessProfile::Power),
        ble::fitnessDeviceOptions(FitnessProfile::Csc), ble::fitnessDeviceOptions(FitnessProfile::HeartRate)};
    Dongle dongle(devices);
    dongle.host(command(0, 6, {}));
    EXPECT_EQ(dongle.take()[0].payload, (Bytes{3})) << "maxconn";
    EXPECT_EQ(dongle.connect(0), 0);
    EXPECT_EQ(dongle.connect(1), 1);
    EXPECT_EQ(dongle.connect(2), 2);
    dongle.host(connectDirect(devices[3].address, devices[3].addressType));
    auto messages = dongle.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].u16(0), 0x0209u);
    dongle.runFor(0.2);
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const Message& m) { return m.event; }));

    dongle.host(command(3, 0, {1}));
    messages = dongle.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].is(true, 3, 4));
    EXPECT_EQ(messages[1].payload[0], 1);
    EXPECT_EQ(dongle.connect(3), 1) << "the freed handle is taken again";
    dongle.host(command(3, 7, {1}));
    messages = dongle.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].payload[1], 0x05);
    EXPECT_EQ(Bytes(messages[1].payload.begin() + 2, messages[1].payload.begin() + 8),
              Bytes(devices[3].address.begin(), devices[3].address.end()));

    ASSERT_TRUE(dongle.scenario("disconnect", {"2"}));
    messages = dongle.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].is(true, 3, 4));
    EXPECT_EQ(messages[0].payload[0], 2);
    EXPECT_EQ(messages[0].u16(1), 0x0208u);
    EXPECT_FALSE(dongle.scenario("disconnect", {"3"}));
    EXPECT_EQ(dongle.connect(2), 2);

    ASSERT_TRUE(dongle.scenario("disconnect"));
    int dropped = 0;
    for (const Message& m : dongle.take()) dropped += m.is(true, 3, 4) ? 1 : 0;
    EXPECT_EQ(dropped, 3);
}

TEST(FitnessConnections, AConnectWithTheWrongAddressTypeNeverCompletes) {
    const FitnessDeviceOptions options = ble::fitnessDeviceOptions(FitnessProfile::Ftms);
    ASSERT_EQ(options.addressType, 1);
    Dongle dongle({options});
    dongle.host(command(6, 2, {0x01}));
    dongle.runFor(0.2);
    dongle.take();
    dongle.host(connectDirect(options.address, 0));
    dongle.runFor(1.0);
    const auto messages = dongle.take();
    EXPECT_TRUE(
        std::none_of(messages.begin(), messages.end(), [](const Message& m) { return m.is(true, 3, 0); }));
}

TEST(FitnessConnections, TodaysBikeStreamsBesideAStandardDeviceOnItsOwnConnection) {
    ble::BleDongleOptions bikes;
    bikes.bikes.emplace_back();
    const FitnessDeviceOptions strap = ble::fitnessDeviceOptions(FitnessProfile::HeartRate);
    Dongle dongle({strap}, bikes);
    ASSERT_EQ(dongle.connect(0), 0);
    dongle.host(connectDirect(bikes.bikes[0].address, 0));
    dongle.runFor(0.1);
    auto messages = dongle.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].payload[2], 1) << "connect_direct names the handle to come";
    ASSERT_TRUE(messages[1].is(true, 3, 0));
    EXPECT_EQ(messages[1].payload[0], 1);
    dongle.host(writeHandle(1, 25, {0x01, 0x00}));
    EXPECT_EQ(dongle.write(0, FitnessHandles::kHeartRateMeasurementConfig, {0x01, 0x00}), 0u);
    dongle.runFor(1.5);
    int bikeRecords = 0;
    int beats = 0;
    for (const Message& m : dongle.take()) {
        if (!isValue(m)) continue;
        if (m.payload[0] == 1 && m.u16(1) == 24) ++bikeRecords;
        if (m.payload[0] == 0 && m.u16(1) == FitnessHandles::kHeartRateMeasurement) ++beats;
    }
    EXPECT_GE(bikeRecords, 60);
    EXPECT_GE(beats, 1);
}

// ---------------------------------------------------------------- measurements

TEST(FitnessMeasurements, NotifiedOnlyWhileConfiguredAndReadableByTheDecoders) {
    const struct {
        FitnessProfile profile;
        unsigned handle;
        unsigned config;
        int perTwoSeconds;
    } cases[] = {
        {FitnessProfile::Ftms, FitnessHandles::kIndoorBikeData, FitnessHandles::kIndoorBikeDataConfig, 8},
        {FitnessProfile::Power, FitnessHandles::kPowerMeasurement, FitnessHandles::kPowerMeasurementConfig,
         8},
        {FitnessProfile::Csc, FitnessHandles::kCscMeasurement, FitnessHandles::kCscMeasurementConfig, 4},
        {FitnessProfile::HeartRate, FitnessHandles::kHeartRateMeasurement,
         FitnessHandles::kHeartRateMeasurementConfig, 2},
    };
    for (const auto& c : cases) {
        Dongle dongle = single(c.profile);
        ASSERT_EQ(dongle.connect(0), 0);
        EXPECT_TRUE(dongle.values(1.0, 0).empty()) << "nothing before the configuration";
        ASSERT_EQ(dongle.write(0, c.config, {0x01, 0x00}), 0u);
        const auto values = valuesOf(dongle.values(2.0, 0), c.handle);
        EXPECT_NEAR(static_cast<int>(values.size()), c.perTwoSeconds, 1);
        ASSERT_GE(values.size(), 2u);
        const Bytes& v = values.back();
        ASSERT_LE(v.size(), 20u);
        if (c.profile == FitnessProfile::Ftms) {
            kx::IndoorBikeData data;
            ASSERT_EQ(kx::decodeIndoorBikeData(v.data(), v.size(), data), kx::FitnessDecode::Ok);
            EXPECT_FALSE(data.moreData);
            EXPECT_FLOAT_EQ(data.instantaneousCadence, 80);
            EXPECT_EQ(data.instantaneousPower, 150);
            EXPECT_NEAR(data.instantaneousSpeed, 24, 0.01);
            EXPECT_GT(data.totalDistance, 0u);
        } else if (c.profile == FitnessProfile::Power || c.profile == FitnessProfile::Csc) {
            const Bytes& before = values[values.size() - 2];
            kx::RevolutionData a, b;
            if (c.profile == FitnessProfile::Power) {
                kx::CyclingPowerMeasurement m1, m2;
                ASSERT_EQ(kx::decodeCyclingPower(before.data(), before.size(), m1), kx::FitnessDecode::Ok);
                ASSERT_EQ(kx::decodeCyclingPower(v.data(), v.size(), m2), kx::FitnessDecode::Ok);
                EXPECT_EQ(m2.instantaneousPower, 150);
                a = m1.crank;
                b = m2.crank;
            } else {
                kx::SpeedCadenceMeasurement m1, m2;
                ASSERT_EQ(kx::decodeSpeedCadence(before.data(), before.size(), m1), kx::FitnessDecode::Ok);
                ASSERT_EQ(kx::decodeSpeedCadence(v.data(), v.size(), m2), kx::FitnessDecode::Ok);
                a = m1.crank;
                b = m2.crank;
            }
            ASSERT_TRUE(a.present && b.present);
            const unsigned revolutions = (b.revolutions - a.revolutions) & 0xFFFF;
            const unsigned ticks = (b.eventTime - a.eventTime) & 0xFFFF;
            if (ticks != 0) {
                EXPECT_NEAR(revolutions * 60.0 * 1024 / ticks, 80, 1);
            }
        } else {
            kx::HeartRateMeasurement m;
            ASSERT_EQ(kx::decodeHeartRate(v.data(), v.size(), m), kx::FitnessDecode::Ok);
            EXPECT_EQ(m.heartRate, 70);
            EXPECT_EQ(m.flags & 0x01, 0) << "u8";
            ASSERT_GE(m.rrCount, 1);
            EXPECT_NEAR(m.rrIntervals[0], 60.0 / 70 * 1024, 2);
        }
        ASSERT_EQ(dongle.write(0, c.config, {0x00, 0x00}), 0u);
        dongle.runFor(0.1);
        dongle.take();
        EXPECT_TRUE(valuesOf(dongle.values(1.0, 0), c.handle).empty()) << "switched off again";
    }
}

TEST(FitnessMeasurements, ANewConnectionFindsEveryConfigurationOff) {
    Dongle dongle = single(FitnessProfile::Ftms);
    ASSERT_EQ(dongle.connect(0), 0);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kIndoorBikeDataConfig, {0x01, 0x00}), 0u);
    dongle.host(command(3, 0, {0}));
    dongle.take();
    ASSERT_EQ(dongle.connect(0), 0);
    EXPECT_TRUE(dongle.values(1.0, 0).empty());
    EXPECT_EQ(dongle.procedure(readHandle(0, FitnessHandles::kIndoorBikeDataConfig)).back().array(4),
              (Bytes{0x00, 0x00}));
}

TEST(FitnessMeasurements, RideControlsMoveWhatIsMeasured) {
    Dongle dongle = single(FitnessProfile::Power);
    ASSERT_EQ(dongle.connect(0), 0);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kPowerMeasurementConfig, {0x01, 0x00}), 0u);
    ASSERT_TRUE(dongle.scenario("power", {"230"}));
    ASSERT_TRUE(dongle.scenario("cadence", {"0"}));
    dongle.runFor(0.5);
    dongle.take();
    const auto values = valuesOf(dongle.values(1.5, 0), FitnessHandles::kPowerMeasurement);
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front(), values.back()) << "a crank that stands gives no new event";
    kx::CyclingPowerMeasurement m;
    ASSERT_EQ(kx::decodeCyclingPower(values.back().data(), values.back().size(), m), kx::FitnessDecode::Ok);
    EXPECT_EQ(m.instantaneousPower, 230);
    EXPECT_FALSE(dongle.scenario("power", {"lots"}));

    ASSERT_TRUE(dongle.scenario("stopstream"));
    EXPECT_TRUE(dongle.values(1.0, 0).empty());
    ASSERT_TRUE(dongle.scenario("startstream"));
    EXPECT_FALSE(dongle.values(0.5, 0).empty());
}

// ---------------------------------------------------------------- control point

// Connects a machine with its control point's indications and status on.
int controlledMachine(Dongle& dongle) {
    const int connection = dongle.connect(0);
    EXPECT_EQ(dongle.write(0, FitnessHandles::kControlPointConfig, {0x02, 0x00}), 0u);
    EXPECT_EQ(dongle.write(0, FitnessHandles::kMachineStatusConfig, {0x01, 0x00}), 0u);
    return connection;
}

TEST(FitnessControlPoint, RequestsAreAnsweredByIndicationWithControlSemantics) {
    const struct {
        const char* name;
        Bytes op;
        Bytes answer;
        Bytes status;  // empty: none
    } steps[] = {
        {"power without control", {0x05, 0xC8, 0x00}, {0x80, 0x05, 0x05}, {}},
        {"request control", {0x00}, {0x80, 0x00, 0x01}, {}},
        {"target power", {0x05, 0xC8, 0x00}, {0x80, 0x05, 0x01}, {0x08, 0xC8, 0x00}},
        {"resistance u8", {0x04, 0x64}, {0x80, 0x04, 0x01}, {0x07, 0x64}},
        {"resistance s16", {0x04, 0x64, 0x00}, {0x80, 0x04, 0x01}, {0x07, 0x64, 0x00}},
        {"resistance out of range", {0x04, 0x05}, {0x80, 0x04, 0x03}, {}},
        {"grade 2.90 %",
         {0x11, 0x00, 0x00, 0x22, 0x01, 0x28, 0x33},
         {0x80, 0x11, 0x01},
         {0x12, 0x00, 0x00, 0x22, 0x01, 0x28, 0x33}},
        {"grade cut short", {0x11, 0x00, 0x00, 0x22}, {0x80, 0x11, 0x03}, {}},
        {"start", {0x07}, {0x80, 0x07, 0x01}, {0x04}},
        {"pause", {0x08, 0x02}, {0x80, 0x08, 0x01}, {0x02, 0x02}},
        {"unknown op", {0x13, 0x01}, {0x80, 0x13, 0x02}, {}},
        {"reset", {0x01}, {0x80, 0x01, 0x01}, {0x01}},
        {"power after reset", {0x05, 0xC8, 0x00}, {0x80, 0x05, 0x05}, {}},
    };
    Dongle dongle = single(FitnessProfile::Ftms);
    ASSERT_EQ(controlledMachine(dongle), 0);
    for (const auto& step : steps) {
        ASSERT_EQ(dongle.write(0, FitnessHandles::kControlPoint, step.op), 0u) << step.name;
        dongle.runFor(0.2);
        std::vector<Bytes> indications;
        std::vector<Bytes> statuses;
        for (const Message& m : dongle.take()) {
            if (!isValue(m)) continue;
            if (m.u16(1) == FitnessHandles::kControlPoint && m.payload[3] == 2)
                indications.push_back(m.array(4));
            if (m.u16(1) == FitnessHandles::kMachineStatus && m.payload[3] == 1)
                statuses.push_back(m.array(4));
        }
        EXPECT_EQ(indications, std::vector<Bytes>{step.answer}) << step.name;
        EXPECT_EQ(statuses, step.status.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{step.status})
            << step.name;
    }
    EXPECT_TRUE(dongle.logged("ftms: target power 200"));
    EXPECT_TRUE(dongle.logged("ftms: resistance 10.0"));
    EXPECT_TRUE(dongle.logged("ftms: grade 2.90"));
}

TEST(FitnessControlPoint, ControlLostIsReportedAndTheErgTargetDrivesThePower) {
    Dongle dongle = single(FitnessProfile::Ftms);
    ASSERT_EQ(controlledMachine(dongle), 0);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kIndoorBikeDataConfig, {0x01, 0x00}), 0u);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kControlPoint, {0x00}), 0u);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kControlPoint, {0x05, 0xFA, 0x00}), 0u);
    const auto data = valuesOf(dongle.values(1.0, 0), FitnessHandles::kIndoorBikeData);
    ASSERT_FALSE(data.empty());
    kx::IndoorBikeData bike;
    ASSERT_EQ(kx::decodeIndoorBikeData(data.back().data(), data.back().size(), bike), kx::FitnessDecode::Ok);
    EXPECT_EQ(bike.instantaneousPower, 250);

    ASSERT_TRUE(dongle.scenario("controllost"));
    const auto statuses = valuesOf(dongle.values(0.2, 0), FitnessHandles::kMachineStatus);
    EXPECT_EQ(statuses, std::vector<Bytes>{Bytes{0xFF}});
    ASSERT_EQ(dongle.write(0, FitnessHandles::kControlPoint, {0x05, 0xFA, 0x00}), 0u);
    EXPECT_EQ(valuesOf(dongle.values(0.2, 0, 2), FitnessHandles::kControlPoint),
              std::vector<Bytes>{(Bytes{0x80, 0x05, 0x05})});
}

// ---------------------------------------------------------------- quirks

// The machine's answers to one resistance request in each width, after control is granted.
std::vector<Bytes> resistanceAnswers(std::uint32_t quirks) {
    Dongle dongle = single(FitnessProfile::Ftms, quirks);
    controlledMachine(dongle);
    dongle.write(0, FitnessHandles::kControlPoint, {0x00});
    dongle.runFor(0.2);
    dongle.take();
    std::vector<Bytes> answers;
    for (const Bytes& op : {Bytes{0x04, 0x64}, Bytes{0x04, 0x64, 0x00}}) {
        dongle.write(0, FitnessHandles::kControlPoint, op);
        const auto values = valuesOf(dongle.values(0.2, 0, 2), FitnessHandles::kControlPoint);
        answers.push_back(values.empty() ? Bytes{} : values.front());
    }
    return answers;
}

TEST(FitnessQuirks, ResistanceWidthsAsEachMachineTakesThem) {
    const std::pair<std::uint32_t, std::vector<Bytes>> cases[] = {
        {0, {{0x80, 0x04, 0x01}, {0x80, 0x04, 0x01}}},
        {ble::kQuirkS16Resistance, {{0x80, 0x04, 0x03}, {0x80, 0x04, 0x01}}},
        {ble::kQuirkRefusesResistance, {{0x80, 0x04, 0x02}, {0x80, 0x04, 0x02}}},
    };
    for (const auto& [quirks, answers] : cases) EXPECT_EQ(resistanceAnswers(quirks), answers) << quirks;
}

TEST(FitnessQuirks, AMachineThatNeedsStartingSendsZerosUntilStarted) {
    Dongle dongle = single(FitnessProfile::Ftms, ble::kQuirkNeedsStart);
    controlledMachine(dongle);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kIndoorBikeDataConfig, {0x01, 0x00}), 0u);
    const auto cadenceOf = [](const Bytes& v) {
        kx::IndoorBikeData data;
        EXPECT_EQ(kx::decodeIndoorBikeData(v.data(), v.size(), data), kx::FitnessDecode::Ok);
        return std::pair(data.instantaneousCadence, data.instantaneousPower);
    };
    auto data = valuesOf(dongle.values(1.0, 0), FitnessHandles::kIndoorBikeData);
    ASSERT_FALSE(data.empty());
    for (const Bytes& v : data) EXPECT_EQ(cadenceOf(v), std::pair(0.0f, std::int16_t{0}));
    ASSERT_EQ(dongle.write(0, FitnessHandles::kControlPoint, {0x00}), 0u);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kControlPoint, {0x07}), 0u);
    dongle.runFor(0.3);
    dongle.take();
    data = valuesOf(dongle.values(1.0, 0), FitnessHandles::kIndoorBikeData);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(cadenceOf(data.back()), std::pair(80.0f, std::int16_t{150}));
}

TEST(FitnessQuirks, AMachineThatLocksUpOnRequestControlGoesQuiet) {
    Dongle dongle = single(FitnessProfile::Ftms, ble::kQuirkLockUpOnControl);
    controlledMachine(dongle);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kIndoorBikeDataConfig, {0x01, 0x00}), 0u);
    EXPECT_FALSE(dongle.values(0.5, 0).empty()) << "it streams until asked for control";
    ASSERT_EQ(dongle.write(0, FitnessHandles::kControlPoint, {0x00}), 0u);
    dongle.runFor(0.1);
    dongle.take();
    EXPECT_TRUE(dongle.values(1.5, 0).empty());
    EXPECT_TRUE(dongle.values(0.1, 0, 2).empty()) << "no answer";
    EXPECT_TRUE(dongle.logged("ftms: locked up"));
    // A new connection brings it back.
    dongle.host(command(3, 0, {0}));
    dongle.take();
    ASSERT_EQ(dongle.connect(0), 0);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kIndoorBikeDataConfig, {0x01, 0x00}), 0u);
    EXPECT_FALSE(dongle.values(0.5, 0).empty());
}

TEST(FitnessQuirks, SplitIndoorBikeDataJoinsIntoOneRecord) {
    Dongle dongle = single(FitnessProfile::Ftms, ble::kQuirkSplitBikeData);
    dongle.connect(0);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kIndoorBikeDataConfig, {0x01, 0x00}), 0u);
    const auto data = valuesOf(dongle.values(2.0, 0), FitnessHandles::kIndoorBikeData);
    ASSERT_GE(data.size(), 4u);
    kx::IndoorBikeAssembler assembler;
    int records = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        ASSERT_LE(data[i].size(), 20u);
        kx::IndoorBikeData part;
        ASSERT_EQ(kx::decodeIndoorBikeData(data[i].data(), data[i].size(), part), kx::FitnessDecode::Ok);
        EXPECT_EQ(part.moreData, i % 2 == 0) << "more data on the first part of each pair";
        if (!assembler.add(part)) continue;
        ++records;
        const kx::IndoorBikeData& record = assembler.record();
        EXPECT_EQ(
            record.fields & (kx::kIbdInstantaneousSpeed | kx::kIbdInstantaneousCadence |
                             kx::kIbdInstantaneousPower | kx::kIbdTotalDistance | kx::kIbdExpendedEnergy),
            kx::kIbdInstantaneousSpeed | kx::kIbdInstantaneousCadence | kx::kIbdInstantaneousPower |
                kx::kIbdTotalDistance | kx::kIbdExpendedEnergy);
        EXPECT_FLOAT_EQ(record.instantaneousCadence, 80);
        EXPECT_EQ(record.instantaneousPower, 150);
    }
    EXPECT_EQ(records, static_cast<int>(data.size() / 2));
}

TEST(FitnessQuirks, CrankCountersThatWrapStillGiveTheCadence) {
    Dongle dongle = single(FitnessProfile::Csc, ble::kQuirkCrankNearWrap);
    dongle.connect(0);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kCscMeasurementConfig, {0x01, 0x00}), 0u);
    const auto values = valuesOf(dongle.values(6.0, 0), FitnessHandles::kCscMeasurement);
    ASSERT_GE(values.size(), 10u);
    bool countWrapped = false;
    bool timeWrapped = false;
    int timed = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        kx::SpeedCadenceMeasurement a, b;
        ASSERT_EQ(kx::decodeSpeedCadence(values[i - 1].data(), values[i - 1].size(), a),
                  kx::FitnessDecode::Ok);
        ASSERT_EQ(kx::decodeSpeedCadence(values[i].data(), values[i].size(), b), kx::FitnessDecode::Ok);
        countWrapped |= b.crank.revolutions < a.crank.revolutions;
        timeWrapped |= b.crank.eventTime < a.crank.eventTime;
        const unsigned revolutions = (b.crank.revolutions - a.crank.revolutions) & 0xFFFF;
        const unsigned ticks = (b.crank.eventTime - a.crank.eventTime) & 0xFFFF;
        if (ticks == 0) continue;  // no revolution since the last one
        ++timed;
        EXPECT_NEAR(revolutions * 60.0 * 1024 / ticks, 80, 1) << i;
    }
    EXPECT_GE(timed, 6);
    EXPECT_TRUE(countWrapped);
    EXPECT_TRUE(timeWrapped);
}

TEST(FitnessQuirks, ARepeatedCrankEventFollowsEachMeasurement) {
    Dongle dongle = single(FitnessProfile::Power, ble::kQuirkRepeatedCrankEvent);
    dongle.connect(0);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kPowerMeasurementConfig, {0x01, 0x00}), 0u);
    const auto values = valuesOf(dongle.values(2.0, 0), FitnessHandles::kPowerMeasurement);
    ASSERT_GE(values.size(), 12u);
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) EXPECT_EQ(values[i], values[i + 1]) << i;
    EXPECT_NE(values.front(), values.back());
}

TEST(FitnessQuirks, AStrapSendingU16WithSeveralRrValues) {
    Dongle dongle = single(FitnessProfile::HeartRate, ble::kQuirkStrapU16Rr);
    dongle.connect(0);
    ASSERT_EQ(dongle.write(0, FitnessHandles::kHeartRateMeasurementConfig, {0x01, 0x00}), 0u);
    ASSERT_TRUE(dongle.scenario("heartrate", {"150"}));
    dongle.runFor(2.1);
    dongle.take();
    const auto values = valuesOf(dongle.values(6.0, 0), FitnessHandles::kHeartRateMeasurement);
    ASSERT_GE(values.size(), 2u);
    for (const Bytes& v : values) {
        kx::HeartRateMeasurement m;
        ASSERT_EQ(kx::decodeHeartRate(v.data(), v.size(), m), kx::FitnessDecode::Ok);
        EXPECT_EQ(m.flags & 0x01, 0x01) << "u16";
        EXPECT_EQ(m.heartRate, 150);
        EXPECT_GE(m.rrCount, 4);
        for (int i = 0; i < m.rrCount; ++i) EXPECT_NEAR(m.rrIntervals[i], 0.4 * 1024, 2);
    }
}

TEST(FitnessQuirks, NamesParseToTheirSwitches) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"needsstart", ble::kQuirkNeedsStart},
        {"lockup", ble::kQuirkLockUpOnControl},
        {"s16resistance", ble::kQuirkS16Resistance},
        {"noresistance", ble::kQuirkRefusesResistance},
        {"split", ble::kQuirkSplitBikeData},
        {"crankwrap", ble::kQuirkCrankNearWrap},
        {"repeatcrank", ble::kQuirkRepeatedCrankEvent},
        {"u16rr", ble::kQuirkStrapU16Rr},
    };
    for (const auto& [name, bit] : cases) {
        std::uint32_t quirk = 0;
        EXPECT_TRUE(ble::parseFitnessQuirk(name, quirk) && quirk == bit) << name;
    }
    std::uint32_t quirk = 0;
    EXPECT_FALSE(ble::parseFitnessQuirk("wobbly", quirk));
    FitnessProfile profile{};
    EXPECT_TRUE(ble::parseFitnessProfile("trainer", profile) && profile == FitnessProfile::Trainer);
    EXPECT_FALSE(ble::parseFitnessProfile("rower", profile));
}

}  // namespace
}  // namespace kxsim
