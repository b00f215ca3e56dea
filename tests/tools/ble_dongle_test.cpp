// The simulated dongle and its bikes, driven with the bytes the library sends
// and judged by the bytes a host would receive.
#include "tools/kxsim/ble_dongle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/simulated_dongle.h"

namespace kxsim {
namespace {

using ble::BleBikeOptions;
using ble::BleDongleOptions;
using ble::BleService;
using ble::LoaderMode;

bool isScanResponse(const Message& m) { return m.is(true, 6, 0); }
bool isAttributeValue(const Message& m, unsigned handle) { return m.is(true, 4, 5) && m.u16(1) == handle; }
bool isProcedureCompleted(const Message& m, unsigned handle) {
    return m.is(true, 4, 1) && m.u16(3) == handle;
}

constexpr std::uint8_t kBikeAddress[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};

BleBikeOptions bikeOptions(int type = 1, BleService service = BleService::A) {
    BleBikeOptions bike;
    std::copy(std::begin(kBikeAddress), std::end(kBikeAddress), bike.address.begin());
    bike.hardwareType = type;
    bike.service = service;
    return bike;
}

// The dongle with its bikes.
class Dongle : public SimulatedDongle {
public:
    explicit Dongle(BleDongleOptions options)
        : SimulatedDongle([&options](EventLog log) {
              if (options.bikes.empty()) options.bikes.push_back(bikeOptions());
              return makeBleDongle(options, std::move(log));
          }) {}

    // The library's bring-up, from the scan to identification.
    void bringUp() {
        host({0x00, 0x05, 0x06, 0x07, 0xC8, 0x00, 0xC8, 0x00, 0x01});
        host({0x00, 0x01, 0x06, 0x02, 0x01});
        runFor(0.2);
        host(connectDirect(kBikeAddress));
        runFor(0.1);
        host({0x00, 0x06, 0x04, 0x05, 0x00, 0x19, 0x00, 0x02, 0x01, 0x00});
        host({0x00, 0x03, 0x04, 0x04, 0x00, 0x15, 0x00});
        host({0x00, 0x06, 0x04, 0x05, 0x00, 0x20, 0x00, 0x02, 0x01, 0x00});
        host({0x00, 0x03, 0x04, 0x04, 0x00, 0x20, 0x00});
        take();
    }

    static Bytes connectDirect(const std::uint8_t* address) {
        Bytes bytes = {0x00, 0x0F, 0x06, 0x03};
        bytes.insert(bytes.end(), address, address + 6);
        bytes.insert(bytes.end(), {0x00, 0x20, 0x00, 0x30, 0x00, 0x00, 0x01, 0x00, 0x00});
        return bytes;
    }

    static Bytes write(unsigned handle, const Bytes& data) {
        const std::size_t length = 4 + data.size();
        const std::uint8_t header[] = {static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length),
                                       0x04,
                                       0x05,
                                       0x00,
                                       static_cast<std::uint8_t>(handle),
                                       static_cast<std::uint8_t>(handle >> 8),
                                       static_cast<std::uint8_t>(data.size())};
        // Sized once and filled: GCC 12 at -O3 reports a false out-of-bounds
        // copy when an 8-byte vector grows by insert.
        Bytes bytes(sizeof header + data.size());
        std::copy(data.begin(), data.end(), std::copy(std::begin(header), std::end(header), bytes.begin()));
        return bytes;
    }
};

BleDongleOptions withBike(const BleBikeOptions& bike) {
    BleDongleOptions options;
    options.bikes.push_back(bike);
    return options;
}

// ---------------------------------------------------------------- commands

TEST(BleDongleCommands, StartChainIsAnsweredCommandByCommandAndLoggedInWords) {
    struct Step {
        Bytes command;
        Bytes response;
        const char* line;
    };
    const Step chain[] = {
        {{0x00, 0x01, 0x03, 0x00, 0x00},
         {0x00, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00},
         "host: connection_disconnect 0"},
        {{0x00, 0x00, 0x06, 0x04}, {0x00, 0x02, 0x06, 0x04, 0x00, 0x00}, "host: gap_end_procedure"},
        {{0x00, 0x02, 0x06, 0x01, 0x00, 0x00},
         {0x00, 0x02, 0x06, 0x01, 0x00, 0x00},
         "host: gap_set_mode 0 0"},
        {{0x00, 0x06, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0x00, 0x02, 0x07, 0x01, 0x00, 0x00},
         "host: hardware_set_soft_timer 0 0 0"},
        {{0x00, 0x05, 0x06, 0x07, 0xC8, 0x00, 0xC8, 0x00, 0x01},
         {0x00, 0x02, 0x06, 0x07, 0x00, 0x00},
         "host: gap_set_scan_parameters 200 200 1"},
        {{0x00, 0x01, 0x06, 0x02, 0x01}, {0x00, 0x02, 0x06, 0x02, 0x00, 0x00}, "host: gap_discover 1"},
    };
    Dongle dongle({});
    for (const Step& step : chain) {
        dongle.host(step.command);
        EXPECT_EQ(dongle.takeBytes(), step.response) << step.line;
        EXPECT_EQ(dongle.log.back(), step.line);
    }
}

TEST(BleDongleCommands, EveryCommandGetsOneResponseOfItsClassAndIdExceptTheResets) {
    const int commandsPerClass[10] = {18, 9, 6, 9, 12, 8, 11, 21, 7, 4};
    for (int cls = 0; cls < 10; ++cls) {
        for (int id = 0; id < commandsPerClass[cls]; ++id) {
            Dongle dongle({});
            dongle.host({0x00, 0x00, static_cast<std::uint8_t>(cls), static_cast<std::uint8_t>(id)});
            const auto messages = dongle.take();
            const bool reset = (cls == 0 || cls == 9) && id == 0;
            if (reset) {
                EXPECT_TRUE(messages.empty()) << cls << "." << id;
                continue;
            }
            // Events may follow (connection_get_status reports the link); one response leads.
            ASSERT_FALSE(messages.empty()) << cls << "." << id;
            EXPECT_TRUE(messages[0].is(false, cls, id)) << cls << "." << id;
            EXPECT_TRUE(
                std::all_of(messages.begin() + 1, messages.end(), [](const Message& m) { return m.event; }));
        }
    }
}

TEST(BleDongleCommands, FramingFollowsTheLengthBitsAndSurvivesAnySplit) {
    Dongle dongle(withBike(bikeOptions(3)));
    dongle.bringUp();
    // 252 data bytes: the length 256 carries into header byte 0 (01 00 04 05).
    const Bytes longWrite = Dongle::write(17, Bytes(252, 0x00));
    ASSERT_EQ(longWrite[0], 0x01);
    ASSERT_EQ(longWrite[1], 0x00);
    Bytes stream = longWrite;
    const Bytes resistance = Dongle::write(17, {0x39, 0x0C});
    stream.insert(stream.end(), resistance.begin(), resistance.end());
    for (std::uint8_t byte : stream) dongle.host({byte});
    const auto messages = dongle.take();
    EXPECT_EQ(
        std::count_if(messages.begin(), messages.end(), [](const Message& m) { return m.is(false, 4, 5); }),
        2);
    EXPECT_TRUE(dongle.logged("host: resistance 12"));
}

TEST(BleDongleCommands, RebootsAnswerNothingAndTheUpgradeModeTakesThePortAway) {
    Dongle dongle(withBike(bikeOptions()));
    dongle.bringUp();
    dongle.host({0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_TRUE(dongle.take().empty());
    EXPECT_TRUE(dongle.logged("dongle: reset"));
    dongle.host({0x00, 0x01, 0x03, 0x07, 0x00});  // the link went with the reboot
    const auto status = dongle.take();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1].payload[1], 0x00);

    dongle.host({0x00, 0x01, 0x00, 0x00, 0x01});
    dongle.host({0x00, 0x00, 0x00, 0x01});
    dongle.runFor(0.5);
    EXPECT_TRUE(dongle.take().empty());
}

// ---------------------------------------------------------------- scanning

TEST(BleDongleScan, AdvertisesTheServiceUuidLeastSignificantByteFirst) {
    const std::pair<BleService, Bytes> cases[] = {
        {BleService::A,
         {0xCC, 0x77, 0xBA, 0xF1, 0x42, 0x27, 0x4D, 0x8E, 0x9B, 0x46, 0xCB, 0xE7, 0x66, 0x16, 0xD5, 0x0B}},
        {BleService::B,
         {0x5C, 0x65, 0x3B, 0x5E, 0x96, 0x4A, 0xE1, 0xAC, 0xC1, 0x40, 0x53, 0x5F, 0xB8, 0x3D, 0x62, 0x6B}},
        {BleService::C,
         {0x48, 0x97, 0xC2, 0x70, 0x79, 0x29, 0xF7, 0xBF, 0xE7, 0x4B, 0x6C, 0x67, 0x0B, 0xC8, 0xF3, 0xE5}},
    };
    for (const auto& [service, uuid] : cases) {
        Dongle dongle(withBike(bikeOptions(1, service)));
        dongle.host({0x00, 0x01, 0x06, 0x02, 0x01});
        dongle.take();
        dongle.runFor(1.0);
        const auto messages = dongle.take();
        Bytes expected = {0x02, 0x01, 0x06, 0x11, 0x07};
        expected.insert(expected.end(), uuid.begin(), uuid.end());
        int advertisements = 0;
        for (const Message& m : messages) {
            ASSERT_TRUE(isScanResponse(m));
            if (m.payload[1] != 0) continue;
            ++advertisements;
            EXPECT_EQ(Bytes(m.payload.begin() + 2, m.payload.begin() + 8),
                      Bytes(std::begin(kBikeAddress), std::end(kBikeAddress)));
            EXPECT_EQ(m.array(10), expected);
        }
        EXPECT_GE(advertisements, 9);
        EXPECT_LE(advertisements, 11);
    }
}

TEST(BleDongleScan, ActiveScanAddsScanResponsePacketsAndEndProcedureStopsTheScan) {
    for (const std::uint8_t active : {0, 1}) {
        Dongle dongle(withBike(bikeOptions()));
        dongle.host({0x00, 0x05, 0x06, 0x07, 0xC8, 0x00, 0xC8, 0x00, active});
        dongle.host({0x00, 0x01, 0x06, 0x02, 0x01});
        dongle.take();
        dongle.runFor(1.0);
        const auto messages = dongle.take();
        const auto scanResponses = std::count_if(messages.begin(), messages.end(),
                                                 [](const Message& m) { return m.payload[1] == 4; });
        EXPECT_EQ(scanResponses > 0, active == 1);

        dongle.host({0x00, 0x00, 0x06, 0x04});
        dongle.take();
        dongle.runFor(0.5);
        EXPECT_TRUE(dongle.take().empty());
    }
}

TEST(BleDongleScan, EveryBikeInRangeAdvertises) {
    BleDongleOptions options;
    options.bikes = {bikeOptions(1, BleService::A), bikeOptions(3, BleService::C)};
    options.bikes[1].address[0] = 0x02;
    Dongle dongle(options);
    dongle.host({0x00, 0x01, 0x06, 0x02, 0x01});
    dongle.take();
    dongle.runFor(0.5);
    std::map<std::uint8_t, int> perBike;
    for (const Message& m : dongle.take()) ++perBike[m.payload[2]];
    EXPECT_GE(perBike[0xA1], 4);
    EXPECT_GE(perBike[0x02], 4);
}

// ---------------------------------------------------------------- connection

TEST(BleDongleConnection, ConnectDirectReachesOnlyABikeInRange) {
    Dongle dongle(withBike(bikeOptions()));
    dongle.host({0x00, 0x01, 0x06, 0x02, 0x01});
    dongle.runFor(0.3);
    dongle.take();

    const std::uint8_t stranger[6] = {1, 2, 3, 4, 5, 6};
    dongle.host(Dongle::connectDirect(stranger));
    EXPECT_EQ(dongle.takeBytes(), (Bytes{0x00, 0x03, 0x06, 0x03, 0x00, 0x00, 0x00}));
    dongle.runFor(1.0);
    EXPECT_TRUE(dongle.take().empty()) << "an unknown address stays silent, and the scan has ended";

    dongle.host(Dongle::connectDirect(kBikeAddress));
    dongle.take();
    dongle.runFor(0.2);
    const auto messages = dongle.take();
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_TRUE(messages[0].is(true, 3, 0));
    EXPECT_EQ(messages[0].payload[0], 0x00);
    EXPECT_EQ(messages[0].payload[1], 0x05);
    EXPECT_EQ(Bytes(messages[0].payload.begin() + 2, messages[0].payload.begin() + 8),
              Bytes(std::begin(kBikeAddress), std::end(kBikeAddress)));
}

TEST(BleDongleConnection, GetStatusAndDisconnectReportTheLink) {
    Dongle dongle(withBike(bikeOptions()));
    dongle.bringUp();
    dongle.host({0x00, 0x01, 0x03, 0x07, 0x00});
    auto messages = dongle.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].is(false, 3, 7));
    EXPECT_TRUE(messages[1].is(true, 3, 0));
    EXPECT_EQ(messages[1].payload[1], 0x05);

    dongle.host({0x00, 0x01, 0x03, 0x00, 0x00});
    messages = dongle.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].is(true, 3, 4));

    dongle.host({0x00, 0x01, 0x03, 0x00, 0x00});
    EXPECT_EQ(dongle.take().size(), 1u) << "no link, no disconnection event";
    dongle.host({0x00, 0x01, 0x03, 0x07, 0x00});
    messages = dongle.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].payload[1], 0x00);
}

TEST(BleDongleConnection, BringUpAcknowledgesWritesAndReadsTheInfo) {
    BleBikeOptions bike = bikeOptions(3);
    bike.firmwareVersion = 5;
    Dongle dongle(withBike(bike));
    dongle.host({0x00, 0x01, 0x06, 0x02, 0x01});
    dongle.runFor(0.2);
    dongle.host(Dongle::connectDirect(kBikeAddress));
    dongle.runFor(0.1);
    dongle.take();

    dongle.host({0x00, 0x06, 0x04, 0x05, 0x00, 0x19, 0x00, 0x02, 0x01, 0x00});
    auto messages = dongle.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(isProcedureCompleted(messages[1], 25));
    EXPECT_EQ(messages[1].u16(1), 0u) << "result";

    dongle.host({0x00, 0x03, 0x04, 0x04, 0x00, 0x15, 0x00});
    messages = dongle.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].is(false, 4, 4));
    ASSERT_TRUE(isAttributeValue(messages[1], 21));
    EXPECT_EQ(messages[1].array(4), (Bytes{3, 5}));

    dongle.host({0x00, 0x06, 0x04, 0x05, 0x00, 0x20, 0x00, 0x02, 0x01, 0x00});
    messages = dongle.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(isProcedureCompleted(messages[1], 32));

    dongle.host({0x00, 0x03, 0x04, 0x04, 0x00, 0x20, 0x00});
    messages = dongle.take();
    ASSERT_EQ(messages.size(), 1u) << "the read of 32 ends with its response only";
    EXPECT_TRUE(messages[0].is(false, 4, 4));
}

// ---------------------------------------------------------------- streaming

std::vector<Bytes> sensorRecords(const std::vector<Message>& messages) {
    std::vector<Bytes> records;
    for (const Message& m : messages) {
        if (isAttributeValue(m, 24)) {
            EXPECT_EQ(m.payload[3], 1) << "a notification";
            records.push_back(m.array(4));
        }
    }
    return records;
}

TEST(BleDongleStreaming, RecordsFlowAtTheRateInTheShapeOfTheHardwareType) {
    const struct {
        int type;
        double rate;
        std::size_t length;
    } cases[] = {{1, 50, 8}, {2, 50, 3}, {3, 20, 8}};
    for (const auto& c : cases) {
        BleBikeOptions bike = bikeOptions(c.type);
        bike.recordRateHz = c.rate;
        Dongle dongle(withBike(bike));
        dongle.bringUp();
        dongle.runFor(2.0);
        const auto records = sensorRecords(dongle.take());
        EXPECT_NEAR(static_cast<double>(records.size()), 2 * c.rate, 2) << "type " << c.type;
        for (const Bytes& record : records) ASSERT_EQ(record.size(), c.length);
    }
}

TEST(BleDongleStreaming, EightByteRecordsCountTheCrankAndCarryASequenceInUnreadBits) {
    BleBikeOptions bike = bikeOptions(1);
    bike.cadenceRpm = 90;
    Dongle dongle(withBike(bike));
    dongle.bringUp();
    dongle.runFor(4.0);
    const auto records = sensorRecords(dongle.take());
    ASSERT_GE(records.size(), 150u);
    int eighths = 0;
    for (std::size_t i = 1; i < records.size(); ++i) {
        const Bytes& r = records[i];
        const auto sequence = [](const Bytes& x) { return (x[5] >> 4) | (x[7] & 0xF0); };
        EXPECT_EQ(sequence(r), (sequence(records[i - 1]) + 1) & 0xFF);
        eighths += (r[3] - records[i - 1][3]) & 0xFF;
        EXPECT_EQ(r[0], 90);
        EXPECT_EQ(r[4] | (r[5] & 0x0F) << 8, 2048);
        EXPECT_NEAR(((r[6] | (r[7] & 0x0F) << 8) * 1.7362 + 25.784) / 1000, 3.9, 0.002);
    }
    // 90 rpm = 12 eighths per second over the records' time span.
    EXPECT_NEAR(eighths, 12.0 * static_cast<double>(records.size() - 1) / 50.0, 1.0);
}

TEST(BleDongleStreaming, GyroRecordsGiveTheTurningRateOfTheCadence) {
    const std::pair<double, std::int16_t> cases[] = {{60, 5902}, {0, 0}, {-30, -2951}};
    for (const auto& [rpm, counts] : cases) {
        BleBikeOptions bike = bikeOptions(2);
        bike.cadenceRpm = rpm;
        Dongle dongle(withBike(bike));
        dongle.bringUp();
        dongle.runFor(0.1);
        const auto records = sensorRecords(dongle.take());
        ASSERT_FALSE(records.empty());
        const Bytes& r = records.back();
        EXPECT_EQ(static_cast<std::int16_t>(r[0] << 8 | r[1]), counts) << rpm;
        EXPECT_NEAR(r[2] * 16 * 0.0018164, 3.9, 0.03);
    }
}

TEST(BleDongleStreaming, ButtonsClearTheirBitsAndBeatsSetBit4OfByte1) {
    // Button n at (byte, bit), as read for hardware type 1 and above.
    const std::pair<int, int> bits[10] = {{1, 6}, {2, 4}, {2, 6}, {2, 3}, {2, 5},
                                          {1, 5}, {1, 2}, {2, 2}, {1, 7}, {1, 3}};
    Dongle dongle(withBike(bikeOptions(1)));
    dongle.bringUp();
    for (int button = 0; button < 10; ++button) {
        ASSERT_TRUE(dongle.scenario("buttons", {std::to_string(button)}));
        dongle.take();
        dongle.runFor(0.05);
        const Bytes r = sensorRecords(dongle.take()).back();
        for (int other = 0; other < 10; ++other) {
            const bool clear = (r[bits[other].first] >> bits[other].second & 1) == 0;
            EXPECT_EQ(clear, other == button) << "button " << button << ", bit of " << other;
        }
    }
    EXPECT_TRUE(dongle.scenario("buttons", {"1,5"}));
    dongle.runFor(0.05);
    const Bytes both = sensorRecords(dongle.take()).back();
    EXPECT_EQ(both[2] >> 4 & 1, 0);
    EXPECT_EQ(both[1] >> 5 & 1, 0);
    EXPECT_FALSE(dongle.scenario("buttons", {"10"}));

    ASSERT_TRUE(dongle.scenario("heartrate", {"60"}));
    dongle.runFor(3.05);
    int beats = 0;
    int longestPulse = 0;
    int pulse = 0;
    for (const Bytes& r : sensorRecords(dongle.take())) {
        const bool beat = (r[1] >> 4 & 1) != 0;
        if (beat && pulse == 0) ++beats;
        pulse = beat ? pulse + 1 : 0;
        longestPulse = std::max(longestPulse, pulse);
    }
    EXPECT_EQ(beats, 3);
    EXPECT_LT(longestPulse, 10) << "a pulse is shorter than the host's 0.2 s beat window";
}

TEST(BleDongleStreaming, StopStreamAndSilenceHoldRecordsBackWhileTheLinkStays) {
    Dongle dongle(withBike(bikeOptions(1)));
    dongle.bringUp();
    ASSERT_TRUE(dongle.scenario("stopstream"));
    dongle.runFor(1.0);
    EXPECT_TRUE(sensorRecords(dongle.take()).empty());
    dongle.host({0x00, 0x01, 0x03, 0x07, 0x00});
    EXPECT_EQ(dongle.take().back().payload[1], 0x05);
    ASSERT_TRUE(dongle.scenario("startstream"));
    dongle.runFor(0.5);
    EXPECT_FALSE(sensorRecords(dongle.take()).empty());

    ASSERT_TRUE(dongle.scenario("silence", {"1"}));
    dongle.runFor(0.9);
    dongle.host({0x00, 0x00, 0x00, 0x01});
    EXPECT_TRUE(dongle.take().empty()) << "not even responses";
    dongle.runFor(0.2);
    EXPECT_FALSE(sensorRecords(dongle.take()).empty());
}

// ---------------------------------------------------------------- bike commands

TEST(BleDongleBikeCommands, ResistanceAndHeadsetAreLogged) {
    const std::pair<Bytes, const char*> cases[] = {
        {{0x39, 0x0C}, "host: resistance 12"},
        {{0x39, 0x00}, "host: resistance 0"},
        {{0x3A, 0x01}, "host: headset on"},
        {{0x3A, 0x00}, "host: headset off"},
    };
    Dongle dongle(withBike(bikeOptions(3)));
    dongle.bringUp();
    for (const auto& [value, line] : cases) {
        dongle.host(Dongle::write(17, value));
        EXPECT_EQ(dongle.log.back(), line);
        EXPECT_TRUE(isProcedureCompleted(dongle.take().back(), 17));
    }
}

TEST(BleDongleBikeCommands, LfidRequestIsAnsweredOnHandle31BeforeTheWriteCompletes) {
    ble::Lfid lfid{};
    for (std::size_t i = 0; i < lfid.size(); ++i) lfid[i] = static_cast<std::uint8_t>(0x40 + i);
    BleBikeOptions bike = bikeOptions(3);
    bike.lfid = lfid;
    Dongle dongle(withBike(bike));
    dongle.bringUp();
    dongle.host({0x00, 0x05, 0x04, 0x05, 0x00, 0x11, 0x00, 0x01, 0x3B});
    auto messages = dongle.take();
    ASSERT_EQ(messages.size(), 3u);
    ASSERT_TRUE(isAttributeValue(messages[1], 31));
    const Bytes answer = messages[1].array(4);
    ASSERT_EQ(answer.size(), 25u);
    EXPECT_LT(answer[0], answer.size());
    EXPECT_EQ(answer[1], 0) << "status";
    EXPECT_EQ(answer[2], 59);
    EXPECT_EQ(Bytes(answer.begin() + 3, answer.end()), Bytes(lfid.begin(), lfid.end()));
    EXPECT_TRUE(isProcedureCompleted(messages[2], 17));

    // Without LFID the answer fails; with the response notifications off there is none.
    bike.lfid.reset();
    Dongle without(withBike(bike));
    without.bringUp();
    without.host({0x00, 0x05, 0x04, 0x05, 0x00, 0x11, 0x00, 0x01, 0x3B});
    messages = without.take();
    ASSERT_TRUE(isAttributeValue(messages[1], 31));
    EXPECT_EQ(messages[1].array(4), (Bytes{2, 1, 59}));
    without.host({0x00, 0x06, 0x04, 0x05, 0x00, 0x20, 0x00, 0x02, 0x00, 0x00});
    without.host({0x00, 0x05, 0x04, 0x05, 0x00, 0x11, 0x00, 0x01, 0x3B});
    messages = without.take();
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(),
                             [](const Message& m) { return isAttributeValue(m, 31); }));
}

// --order completion-first: the write's completion goes out before the
// bike's answer on handle 31.
TEST(BleDongleBikeCommands, CompletionFirstOrderAnswersAfterTheCompletion) {
    BleDongleOptions options = withBike(bikeOptions(3));
    std::string error;
    ASSERT_TRUE(ble::bleDongleOptionsFromFlags({{"order", "completion-first"}}, options, error)) << error;
    Dongle dongle(options);
    dongle.bringUp();
    dongle.host({0x00, 0x05, 0x04, 0x05, 0x00, 0x11, 0x00, 0x01, 0x3B});
    const auto messages = dongle.take();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(isProcedureCompleted(messages[1], 17));
    EXPECT_TRUE(isAttributeValue(messages[2], 31));
    EXPECT_FALSE(ble::bleDongleOptionsFromFlags({{"order", "sideways"}}, options, error));
}

TEST(BleDongleBikeCommands, WritesWithoutALinkGetOnlyTheirResponse) {
    Dongle dongle(withBike(bikeOptions(3)));
    dongle.host({0x00, 0x05, 0x04, 0x05, 0xFF, 0x11, 0x00, 0x01, 0x3B});
    const auto messages = dongle.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload[0], 0xFF) << "the response names the command's connection";
}

// ---------------------------------------------------------------- firmware loader

// Plays the host's side of a transfer, as the library runs it.
class Updater {
public:
    explicit Updater(Dongle& dongle) : dongle_(dongle) {}

    static constexpr std::uint8_t kUnlock[7] = {1, 2, 3, 4, 5, 6, 7};

    // Status of the after-start code; -1 when there was none.
    int start(const std::uint8_t* unlock = kUnlock) {
        Bytes message = {0x00, 0x91};
        message.insert(message.end(), unlock, unlock + 7);
        message.insert(message.end(), {0x00, 0x00});
        if (!writeAcked(28, message)) return -1;
        return code(0x32);
    }

    bool sendBlock(int index, const Bytes& image) {
        Bytes message = {0x00, 0xAA, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)};
        for (int i = 0; i < 16; ++i) {
            const std::size_t at = static_cast<std::size_t>(index) * 16 + static_cast<std::size_t>(i);
            message.push_back(at < image.size() ? image[at] : 0xFF);
        }
        return writeAcked(28, message);
    }

    // A loader code's status as answered before its write completed; -1 for
    // no answer, -2 for no completion.
    int code(std::uint8_t value) {
        dongle_.host(Dongle::write(17, {value}));
        int status = -1;
        for (const Message& m : dongle_.take()) {
            if (isAttributeValue(m, 31)) {
                const Bytes record = m.array(4);
                EXPECT_EQ(record.size(), 3u);
                EXPECT_EQ(record[2], value);
                status = record[1];
            }
            if (isProcedureCompleted(m, 17)) return status;
        }
        return -2;
    }

    // Runs every block; statuses of the codes in order.
    std::vector<int> sendImage(const Bytes& image) {
        std::vector<int> statuses;
        const int blocks = static_cast<int>((image.size() + 15) / 16);
        int pageMark = -1;
        for (int index = 0; index < blocks;) {
            if (!sendBlock(index, image)) {
                statuses.push_back(-2);
                return statuses;
            }
            const bool page = index % 128 == 0 && pageMark != index;
            if (page) pageMark = index;
            statuses.push_back(code(page ? 0xF8 : 0xF3));
            if (statuses.back() == 0) ++index;
            if (statuses.back() < 0 || statuses.size() > 10000) return statuses;
        }
        return statuses;
    }

private:
    bool writeAcked(unsigned handle, const Bytes& data) {
        dongle_.host(Dongle::write(handle, data));
        const auto messages = dongle_.take();
        return std::any_of(messages.begin(), messages.end(),
                           [&](const Message& m) { return isProcedureCompleted(m, handle); });
    }

    Dongle& dongle_;
};

Bytes testImage(std::size_t size) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return image;
}

TEST(BleDongleLoader, WholeUpdateRestartsTheBikeWithItsNewVersion) {
    BleDongleOptions options = withBike(bikeOptions(1));
    options.bikes[0].firmwareVersion = 3;
    options.loader.newFirmwareVersion = 9;
    Dongle dongle(options);
    dongle.bringUp();
    Updater updater(dongle);
    ASSERT_EQ(updater.start(), 0);
    EXPECT_TRUE(dongle.logged("bike: update start"));
    // 130 blocks, the last one short: page codes at 0 and 128.
    const Bytes image = testImage(2068);
    const auto statuses = updater.sendImage(image);
    EXPECT_EQ(statuses, std::vector<int>(130, 0));
    EXPECT_EQ(updater.code(0x37), -1) << "the end code is acknowledged, not answered";
    EXPECT_TRUE(dongle.logged("bike: update done 130 blocks"));
    EXPECT_TRUE(std::none_of(dongle.log.begin(), dongle.log.end(), [](const std::string& line) {
        return line.find("unexpected") != std::string::npos;
    }));
    Bytes padded = image;
    padded.resize(130 * 16, 0xFF);
    std::uint32_t hash = 2166136261u;
    for (std::uint8_t byte : padded) hash = (hash ^ byte) * 16777619u;
    char expected[40];
    std::snprintf(expected, sizeof expected, "bike: image fnv1a %08x", hash);
    EXPECT_TRUE(dongle.logged(expected));

    dongle.runFor(0.3);
    const auto messages = dongle.take();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back().is(true, 3, 4)) << "the link drops when the bike restarts";

    dongle.host({0x00, 0x01, 0x06, 0x02, 0x01});
    dongle.runFor(1.0);
    const auto adverts = dongle.take();
    EXPECT_TRUE(std::any_of(adverts.begin(), adverts.end(), isScanResponse)) << "it advertises again";
    dongle.host(Dongle::connectDirect(kBikeAddress));
    dongle.runFor(0.1);
    dongle.host({0x00, 0x03, 0x04, 0x04, 0x00, 0x15, 0x00});
    const auto info = dongle.take();
    ASSERT_TRUE(isAttributeValue(info.back(), 21));
    EXPECT_EQ(info.back().array(4), (Bytes{1, 9}));
}

TEST(BleDongleLoader, ConfiguredFailuresReachTheHost) {
    const std::uint8_t wrongUnlock[7] = {9, 9, 9, 9, 9, 9, 9};
    const struct {
        const char* name;
        LoaderMode mode;
        int block;
        int times;
        bool checkUnlock;
        const std::uint8_t* sentUnlock;
        int startStatus;
        std::vector<int> codeStatuses;  // for a 4-block image
    } cases[] = {
        {"accept", LoaderMode::Accept, 0, 1, false, Updater::kUnlock, 0, {0, 0, 0, 0}},
        {"matching unlock", LoaderMode::Accept, 0, 1, true, Updater::kUnlock, 0, {0, 0, 0, 0}},
        {"wrong unlock", LoaderMode::Accept, 0, 1, true, wrongUnlock, 1, {}},
        {"refuse", LoaderMode::RefuseStart, 0, 1, false, Updater::kUnlock, 1, {}},
        {"block 2 twice", LoaderMode::FailBlock, 2, 2, false, Updater::kUnlock, 0, {0, 0, 1, 1, 0, 0}},
        {"stall at 2", LoaderMode::StopAcknowledging, 2, 1, false, Updater::kUnlock, 0, {0, 0, -2}},
    };
    for (const auto& c : cases) {
        BleDongleOptions options = withBike(bikeOptions(1));
        options.loader.mode = c.mode;
        options.loader.block = c.block;
        options.loader.times = c.times;
        if (c.checkUnlock)
            std::copy(Updater::kUnlock, Updater::kUnlock + 7, options.loader.unlock.emplace().begin());
        Dongle dongle(options);
        dongle.bringUp();
        Updater updater(dongle);
        ASSERT_EQ(updater.start(c.sentUnlock), c.startStatus) << c.name;
        if (c.startStatus != 0) continue;
        EXPECT_EQ(updater.sendImage(testImage(64)), c.codeStatuses) << c.name;
    }
}

TEST(BleDongleLoader, ABlockCodeWhereAPageCodeBelongsIsReported) {
    Dongle dongle(withBike(bikeOptions(1)));
    dongle.bringUp();
    Updater updater(dongle);
    ASSERT_EQ(updater.start(), 0);
    ASSERT_TRUE(updater.sendBlock(0, testImage(16)));
    EXPECT_EQ(updater.code(0xF3), 0);
    EXPECT_TRUE(dongle.logged("bike: unexpected block code after block 0"));
}

TEST(BleDongleLoader, ALinkLostMidwayAbandonsTheTransfer) {
    Dongle dongle(withBike(bikeOptions(1)));
    dongle.bringUp();
    Updater updater(dongle);
    ASSERT_EQ(updater.start(), 0);
    ASSERT_TRUE(dongle.scenario("disconnect"));
    EXPECT_TRUE(dongle.take().back().is(true, 3, 4));
    EXPECT_TRUE(dongle.logged("bike: update abandoned"));
    dongle.bringUp();
    EXPECT_EQ(updater.code(0x32), 2) << "a new link starts with no transfer";
}

// ---------------------------------------------------------------- faults

TEST(BleDongleFaults, InjectedEventsHaveTheirWireForm) {
    Dongle dongle(withBike(bikeOptions()));
    ASSERT_TRUE(dongle.scenario("protocolerror"));
    EXPECT_EQ(dongle.takeBytes(), (Bytes{0x80, 0x02, 0x00, 0x06, 0x05, 0x00}));
    ASSERT_TRUE(dongle.scenario("remotewrite17"));
    EXPECT_EQ(dongle.takeBytes(),
              (Bytes{0x80, 0x08, 0x02, 0x00, 0x01, 0x00, 0x11, 0x00, 0x00, 0x00, 0x01, 0x01}));
    ASSERT_TRUE(dongle.scenario("garbage", {"20"}));
    EXPECT_EQ(dongle.takeBytes().size(), 20u);
    EXPECT_TRUE(dongle.scenario("disconnect")) << "no link: nothing to drop";
    EXPECT_TRUE(dongle.takeBytes().empty());
    EXPECT_FALSE(dongle.scenario("badchecksum"));
    EXPECT_FALSE(dongle.scenario("silence"));
}

TEST(BleDongleFaults, CadenceChangesTheCrankPace) {
    Dongle dongle(withBike(bikeOptions(1)));
    dongle.bringUp();
    ASSERT_TRUE(dongle.scenario("cadence", {"0"}));
    dongle.runFor(0.1);
    dongle.take();
    dongle.runFor(1.0);
    const auto still = sensorRecords(dongle.take());
    ASSERT_FALSE(still.empty());
    EXPECT_EQ(still.front()[3], still.back()[3]);
    EXPECT_EQ(still.back()[0], 0);
}

// ---------------------------------------------------------------- options

TEST(BleDongleOptions, FlagsDescribeTheBikesAndTheLoader) {
    BleDongleOptions options;
    std::string error;
    ASSERT_TRUE(ble::bleDongleOptionsFromFlags(
        {{"bike", "type=2,service=B,addr=01:02:03:04:05:06,version=4,rate=25,lfid=none/type=3,service=c"},
         {"loader", "fail:7:3"},
         {"new-version", "6"},
         {"unlock", "00112233445566"}},
        options, error))
        << error;
    ASSERT_EQ(options.bikes.size(), 2u);
    EXPECT_EQ(options.bikes[0].hardwareType, 2);
    EXPECT_EQ(options.bikes[0].service, BleService::B);
    EXPECT_EQ(options.bikes[0].address, (ble::BleAddress{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(options.bikes[0].firmwareVersion, 4);
    EXPECT_EQ(options.bikes[0].recordRateHz, 25);
    EXPECT_FALSE(options.bikes[0].lfid.has_value());
    EXPECT_EQ(options.bikes[1].hardwareType, 3);
    EXPECT_EQ(options.bikes[1].service, BleService::C);
    EXPECT_TRUE(options.bikes[1].lfid.has_value());
    EXPECT_NE(options.bikes[0].address, options.bikes[1].address);
    EXPECT_EQ(options.loader.mode, LoaderMode::FailBlock);
    EXPECT_EQ(options.loader.block, 7);
    EXPECT_EQ(options.loader.times, 3);
    EXPECT_EQ(options.loader.newFirmwareVersion, 6);
    EXPECT_EQ(options.loader.unlock, (ble::UnlockValue{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));

    BleDongleOptions defaults;
    ASSERT_TRUE(ble::bleDongleOptionsFromFlags({}, defaults, error));
    EXPECT_EQ(defaults.bikes.size(), 1u);
}

TEST(BleDongleOptions, CadenceAndHeartRateFlagsSetEveryBikeThatSetsNoneOfItsOwn) {
    BleDongleOptions one;
    std::string error;
    ASSERT_TRUE(ble::bleDongleOptionsFromFlags({{"cadence", "80"}, {"heartrate", "72"}}, one, error))
        << error;
    ASSERT_EQ(one.bikes.size(), 1u);
    EXPECT_EQ(one.bikes[0].cadenceRpm, 80.0);
    EXPECT_EQ(one.bikes[0].heartRateBpm, 72.0);

    BleDongleOptions two;
    ASSERT_TRUE(
        ble::bleDongleOptionsFromFlags({{"bike", "type=3/cadence=50"}, {"cadence", "80"}}, two, error))
        << error;
    ASSERT_EQ(two.bikes.size(), 2u);
    EXPECT_EQ(two.bikes[0].cadenceRpm, 80.0);
    EXPECT_EQ(two.bikes[1].cadenceRpm, 50.0);
}

TEST(BleDongleOptions, MalformedFlagsAreRefused) {
    const std::map<std::string, std::string> cases[] = {
        {{"bike", "type=4"}},
        {{"bike", "service=D"}},
        {{"bike", "addr=0102030405"}},
        {{"bike", "lfid=00" + std::string(42, '1')}},
        {{"bike", "cadence"}},
        {{"bike", "colour=red"}},
        {{"loader", "fail"}},
        {{"loader", "stall:x"}},
        {{"unlock", "0011"}},
        {{"new-version", "300"}},
        {{"rate", "50"}},
        {{"cadence", "fast"}},
        {{"heartrate", "-1"}},
    };
    for (const auto& flags : cases) {
        BleDongleOptions options;
        std::string error;
        EXPECT_FALSE(ble::bleDongleOptionsFromFlags(flags, options, error)) << flags.begin()->second;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace kxsim
