// The 0xA0 message parser, driven byte by byte with a host that consumes
// every record as soon as it is complete.
#include "protocols/command_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KXPlugin.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "link/byte_path.h"
#include "link/connection.h"
#include "plugin/init.h"
#include "protocols/connected_bike.h"
#include "ride/crank_speed.h"
#include "support/diagnostics_capture.h"
#include "support/fake_port_system.h"

using namespace kx;
using namespace kx::test;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Record = std::vector<std::uint8_t>;

const Record kLoadRecord(kCommandRecordAtLoad, kCommandRecordAtLoad + 8);

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CommandProtocolTest : public ::testing::Test {
protected:
    CommandReceiver& receiver = bikeCommandReceiver();
    void SetUp() override {
        resetPluginState();
        receiver = CommandReceiver{};  // the parser's load-time state
        activeLink().commandLink.store(1);
        connectedBike().typeThreeBike.store(1);
        connectedBike().bikeReady.store(1);
        recordHandOver().expectedLength.store(8);
    }

    // As the reader and a prompt host do together: each byte goes through the
    // reader's byte path, and a completed record is taken at once.
    std::vector<Record> feed(const Bytes& bytes) {
        std::vector<Record> records;
        for (std::uint8_t b : bytes) {
            EXPECT_EQ(handOnBytes(&b, 1), 1u);
            while (const PassedRecord* r = oldestPassedRecord()) {
                records.emplace_back(r->bytes, r->bytes + 8);
                takePassedRecord();
            }
        }
        return records;
    }

    Bytes lfidBytes() {
        Bytes out(22);
        connectedBike().lfid.copyTo(out.data());
        return out;
    }
};

struct MessageCase {
    std::string name;
    Bytes stream;
    std::vector<Record> records;
};

class CommandMessages : public CommandProtocolTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(CommandMessages, BuildTheRecordImageAndHandItOverAfterEachChange) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(feed(c.stream), c.records);
}

Record rec(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4 = 0) {
    return {b0, b1, b2, b3, b4, 0, 0, 0};
}

const Bytes kButtonsD10F10 = {0xA0, 0x80, 0x10, 0x10};

INSTANTIATE_TEST_SUITE_P(
    Streams, CommandMessages,
    ::testing::Values(
        // Until a button or beat message arrives, bytes 1 and 2 keep their
        // load-time value: no button pressed and no beat (0xEF, 0xFF).
        MessageCase{"Counter", {0xA0, 0x81, 0x05}, {rec(0x00, 0xEF, 0xFF, 0x05)}},
        MessageCase{"ButtonsBit4OfBoth", kButtonsD10F10, {rec(0x00, 0x8C, 0x7C, 0x00)}},
        MessageCase{"ButtonsNonePressed", {0xA0, 0x80, 0x00, 0x00}, {rec(0x00, 0xEC, 0x7C, 0x00)}},
        MessageCase{"ButtonsAllPressed", {0xA0, 0x80, 0x1F, 0x1F}, {rec(0x00, 0x00, 0x00, 0x00)}},
        MessageCase{"ButtonsHighBitsNotRead", {0xA0, 0x80, 0xE0, 0xE0}, {rec(0x00, 0xEC, 0x7C, 0x00)}},
        // Each single button bit of D and F lands on its own record bit.
        MessageCase{"ButtonsSingleBitsOfD",
                    Bytes{0xA0, 0x80, 0x1E, 0x1F} + Bytes{0xA0, 0x80, 0x1D, 0x1F} +
                        Bytes{0xA0, 0x80, 0x1B, 0x1F} + Bytes{0xA0, 0x80, 0x17, 0x1F} +
                        Bytes{0xA0, 0x80, 0x0F, 0x1F},
                    {rec(0, 0x00, 0x10, 0), rec(0, 0x00, 0x40, 0), rec(0, 0x00, 0x08, 0),
                     rec(0, 0x00, 0x20, 0), rec(0, 0x40, 0x00, 0)}},
        MessageCase{"ButtonsSingleBitsOfF",
                    Bytes{0xA0, 0x80, 0x1F, 0x1E} + Bytes{0xA0, 0x80, 0x1F, 0x1D} +
                        Bytes{0xA0, 0x80, 0x1F, 0x1B} + Bytes{0xA0, 0x80, 0x1F, 0x17} +
                        Bytes{0xA0, 0x80, 0x1F, 0x0F},
                    {rec(0, 0x04, 0x00, 0), rec(0, 0x00, 0x04, 0), rec(0, 0x80, 0x00, 0),
                     rec(0, 0x08, 0x00, 0), rec(0, 0x20, 0x00, 0)}},
        // Only the cadence message carries a cadence: the others keep it.
        MessageCase{"CadenceSurvivesButtons",
                    Bytes{0xA0, 0x8A, 0x3C} + kButtonsD10F10,
                    {rec(0x3C, 0xEF, 0xFF, 0x00), rec(0x3C, 0x8C, 0x7C, 0x00)}},
        MessageCase{"CadenceSurvivesAnalog",
                    {0xA0, 0x8A, 0x3C, 0xA0, 0x82, 0x07, 0x99},
                    {rec(0x3C, 0xEF, 0xFF, 0x00), rec(0x3C, 0xEF, 0xFF, 0x00, 0x07)}},
        // The beat record, then on the next byte of any kind the same record
        // with the bit clear; the message that byte opens goes on normally.
        MessageCase{
            "BeatIsOneRecordSetThenOneClear",
            kButtonsD10F10 + Bytes{0xA0, 0x83} + Bytes{0xA0, 0x81, 0x05},
            {rec(0, 0x8C, 0x7C, 0), rec(0, 0x9C, 0x7C, 0), rec(0, 0x8C, 0x7C, 0), rec(0, 0x8C, 0x7C, 5)}},
        MessageCase{"BeatClearedByAGarbageByte",
                    kButtonsD10F10 + Bytes{0xA0, 0x83, 0x00},
                    {rec(0, 0x8C, 0x7C, 0), rec(0, 0x9C, 0x7C, 0), rec(0, 0x8C, 0x7C, 0)}},
        MessageCase{"ButtonsClearAPendingBeat",
                    Bytes{0xA0, 0x83} + kButtonsD10F10,
                    {rec(0, 0xFF, 0xFF, 0), rec(0, 0xEF, 0xFF, 0), rec(0, 0x8C, 0x7C, 0)}},
        MessageCase{"UnhandledTypeSwallowsThreeBytes",
                    Bytes{0xA0, 0x84, 0xA0, 0x81, 0x05} + Bytes{0xA0, 0x81, 0x06},
                    {rec(0, 0xEF, 0xFF, 0x06)}},
        MessageCase{"HostTypesFromTheBikeAreSwallowedToo",
                    Bytes{0xA0, 0x86, 0x01, 0x02, 0x03, 0xA0, 0x88, 0xA0, 0x81, 0x05, 0xA0, 0x87, 1, 2, 3} +
                        Bytes{0xA0, 0x81, 0x07},
                    {rec(0, 0xEF, 0xFF, 0x07)}},
        MessageCase{
            "TypeAboveRangeDroppedAtOnce", {0xA0, 0x8B, 0xA0, 0x81, 0x05}, {rec(0, 0xEF, 0xFF, 0x05)}},
        MessageCase{
            "TypeBelowRangeDroppedAtOnce", {0xA0, 0x7F, 0xA0, 0x81, 0x05}, {rec(0, 0xEF, 0xFF, 0x05)}},
        MessageCase{"StartByteAsTypeIsDropped", {0xA0, 0xA0, 0x81, 0x05}, {}},
        MessageCase{"GarbageBeforeAMessageIsSkipped",
                    {0x00, 0xFF, 0x81, 0x05, 0xA0, 0x81, 0x09},
                    {rec(0, 0xEF, 0xFF, 0x09)}},
        MessageCase{"HelloHandsNothingOver", {0xA0, 0x85, 0xA0, 0x81, 0x02}, {rec(0, 0xEF, 0xFF, 0x02)}}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandProtocolTest, LfidMessageReplacesTheLfidAndHandsNothingOver) {
    Bytes id(22);
    for (int i = 0; i < 22; ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);  // start and type bytes as data
    id[1] = 0x81;
    EXPECT_TRUE(feed(Bytes{0xA0, 0x89} + id).empty());
    EXPECT_EQ(lfidBytes(), id);
    EXPECT_EQ(receiver.messageLength, 0);
    // The next message is parsed from a fresh start.
    EXPECT_EQ(feed({0xA0, 0x81, 0x05}), std::vector<Record>{rec(0, 0xEF, 0xFF, 0x05)});
}

TEST_F(CommandProtocolTest, PartialLfidLeavesTheOldOne) {
    const Bytes old(22, 0x11);
    connectedBike().lfid.copyFrom(old.data());
    feed(Bytes{0xA0, 0x89} + Bytes(21, 0x22));
    EXPECT_EQ(lfidBytes(), old);
    EXPECT_EQ(receiver.messageLength, 23);
}

TEST_F(CommandProtocolTest, RecordsAreNotHandedOverWhileTheLinkExpectsAnotherLength) {
    DiagnosticsCapture diagnostics;
    recordHandOver().expectedLength.store(22);
    feed({0xA0, 0x81, 0x05});
    EXPECT_EQ(diagnostics.text(), "Z1! 8 22\n");
    EXPECT_EQ(recordHandOver().recordLength.load(), 0);
    // The image still changed and the message ended.
    EXPECT_EQ(receiver.commandRecord[3], 0x05);
    EXPECT_EQ(receiver.messageLength, 0);
}

TEST_F(CommandProtocolTest, ParserStateSurvivesInitAndReconnection) {
    // A message half received before KXInit finishes after it, on the image
    // the previous connection built.
    feed(kButtonsD10F10 + Bytes{0xA0, 0x81});
    KXInit();
    activeLink().commandLink.store(1);
    connectedBike().typeThreeBike.store(1);
    recordHandOver().expectedLength.store(8);
    EXPECT_EQ(feed({0x05}), std::vector<Record>{rec(0, 0x8C, 0x7C, 0x05)});
}

TEST_F(CommandProtocolTest, ACounterRestartMakesTheImagesCadenceAndCounterStale) {
    feed(Bytes{0xA0, 0x8A, 0x3C} + Bytes{0xA0, 0x81, 0x05});
    restartCounterMemory();  // a new connection, or the port reopened
    const std::uint32_t restarted = counterMemoryRestarts();
    // The cadence is the previous connection's: unknown until reported again.
    EXPECT_EQ(feed(kButtonsD10F10), std::vector<Record>{rec(0, 0x8C, 0x7C, 0x05)});
    EXPECT_EQ(counterMemoryRestarts(), restarted);
    // The bike's first counter message starts the counter afresh; the next does not.
    feed({0xA0, 0x81, 0x06});
    EXPECT_EQ(counterMemoryRestarts(), restarted + 1);
    feed({0xA0, 0x81, 0x07});
    EXPECT_EQ(counterMemoryRestarts(), restarted + 1);
}

TEST_F(CommandProtocolTest, StaleMessageLengthOutsideTheBufferStartsAfresh) {
    for (std::int32_t stale : {24, 1000, -1, -50000}) {
        receiver.messageLength = stale;
        EXPECT_EQ(feed({0xA0, 0x81, 0x05}), std::vector<Record>{rec(0, 0xEF, 0xFF, 0x05)}) << stale;
    }
}

TEST_F(CommandProtocolTest, AnyByteStreamKeepsTheParserInBoundsAndLive) {
    ScopedFakePorts ports;
    bikePort().portHandle.store(ports->openPort("COM3"));
    std::mt19937 random(4242);
    for (int i = 0; i < 50000; ++i) {
        // Biased toward start and type bytes so that many messages begin.
        const unsigned pick = random() % 4;
        const auto b = static_cast<std::uint8_t>(pick == 0   ? 0xA0
                                                 : pick == 1 ? 0x80 + random() % 12
                                                             : random());
        feed({b});
        ASSERT_GE(receiver.messageLength, 0);
        ASSERT_LT(receiver.messageLength, kCommandMessageCapacity);
        // Bytes 5 to 7 of the image are never written.
        ASSERT_EQ(receiver.commandRecord[5] | receiver.commandRecord[6] | receiver.commandRecord[7], 0);
    }
    // After any history, a well-formed message gets through within the
    // longest message's length of bytes.
    const auto records = feed(Bytes(24, 0x00) + Bytes{0xA0, 0x81, 0x33});
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()[3], 0x33);
    bikePort().portHandle.store(kNoPort);
}

// ---- the answer to 0x85 ----

struct HelloCase {
    std::string name;
    bool portOpen;
    std::uint32_t writeError;
    std::vector<Bytes> writes;
    std::string diagnostics;
};

class HelloAnswer : public CommandProtocolTest, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(HelloAnswer, IsOneWriteOfA085) {
    const HelloCase& c = GetParam();
    ScopedFakePorts ports;
    DiagnosticsCapture diagnostics;
    ports->writeError = c.writeError;
    bikePort().portHandle.store(c.portOpen ? ports->openPort("COM3") : kNoPort);

    EXPECT_TRUE(feed({0xA0, 0x85}).empty());
    EXPECT_EQ(ports->writes(), c.writes);
    EXPECT_EQ(diagnostics.text(), c.diagnostics);
    EXPECT_EQ(receiver.messageLength, 0);
    bikePort().portHandle.store(kNoPort);
}

INSTANTIATE_TEST_SUITE_P(Ports, HelloAnswer,
                         ::testing::Values(HelloCase{"PortOpen", true, 0, {{0xA0, 0x85}}, ""},
                                           HelloCase{"NoPort", false, 0, {}, ""},
                                           HelloCase{"WriteFails", true, 31, {}, "Y4: 31\n"},
                                           HelloCase{"WritePending", true, 997, {}, ""}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
