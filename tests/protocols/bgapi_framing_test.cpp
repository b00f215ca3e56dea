// BGAPI sender and receiver: the wire examples, header growth, errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocols/bgapi.h"
#include "protocols/bgapi_channel.h"
#include "protocols/bgapi_messages.h"
#include "protocols/ble_test_wire.h"
#include "support/diagnostics_capture.h"

using namespace kx;
using namespace kx::test;

namespace {

class BgapiSend : public ::testing::Test {
protected:
    void SetUp() override { installRecorder(); }
    void TearDown() override { dongleBgapi().output.store(nullptr); }
};

TEST_F(BgapiSend, CommandsOnTheWire) {
    const std::uint8_t address[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const std::uint8_t notificationsOn[2] = {0x01, 0x00};
    const std::uint8_t lfidRequest[1] = {0x3B};
    struct Case {
        const char* name;
        std::function<void()> send;
        Bytes wire;
    };
    const Case cases[] = {
        {"connection_disconnect",
         [] { bgapiSend(kCommandConnectionDisconnect, 0); },
         {0x00, 0x01, 0x03, 0x00, 0x00}},
        {"gap_end_procedure", [] { bgapiSend(kCommandGapEndProcedure); }, {0x00, 0x00, 0x06, 0x04}},
        {"gap_set_mode", [] { bgapiSend(kCommandGapSetMode, 0, 0); }, {0x00, 0x02, 0x06, 0x01, 0x00, 0x00}},
        {"hardware_set_soft_timer",
         [] { bgapiSend(kCommandHardwareSetSoftTimer, 0, 0, 0); },
         {0x00, 0x06, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"gap_set_scan_parameters",
         [] { bgapiSend(kCommandGapSetScanParameters, 200, 200, 1); },
         {0x00, 0x05, 0x06, 0x07, 0xC8, 0x00, 0xC8, 0x00, 0x01}},
        {"gap_discover", [] { bgapiSend(kCommandGapDiscover, 1); }, {0x00, 0x01, 0x06, 0x02, 0x01}},
        {"gap_connect_direct",
         [&] { bgapiSend(kCommandGapConnectDirect, address, 1, 32, 48, 256, 0); },
         {0x00, 0x0F, 0x06, 0x03, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x01, 0x20, 0x00, 0x30, 0x00, 0x00,
          0x01, 0x00, 0x00}},
        {"notifications on for handle 24",
         [&] { bgapiSend(kCommandAttclientAttributeWrite, 3, 25, 2, notificationsOn); },
         {0x00, 0x06, 0x04, 0x05, 0x03, 0x19, 0x00, 0x02, 0x01, 0x00}},
        {"read of handle 21",
         [] { bgapiSend(kCommandAttclientReadByHandle, 3, 21); },
         {0x00, 0x03, 0x04, 0x04, 0x03, 0x15, 0x00}},
        {"connection_get_status",
         [] { bgapiSend(kCommandConnectionGetStatus, 7); },
         {0x00, 0x01, 0x03, 0x07, 0x07}},
        {"LFID request",
         [&] { bgapiSend(kCommandAttclientAttributeWrite, 0xFF, 17, 1, lfidRequest); },
         {0x00, 0x05, 0x04, 0x05, 0xFF, 0x11, 0x00, 0x01, 0x3B}},
        {"system_reset", [] { bgapiSend(kCommandSystemReset, 1); }, {0x00, 0x01, 0x00, 0x00, 0x01}},
        {"only the low bytes of a scalar",
         [] { bgapiSend(kCommandAttclientReadByHandle, 0x1203, 0xABCD0015); },
         {0x00, 0x03, 0x04, 0x04, 0x03, 0x15, 0x00}},
        {"missing arguments count as 0", [] { bgapiSend(kCommandGapConnectDirect); },
         Bytes{0x00, 0x0F, 0x06, 0x03} + Bytes(15, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sentMessages().clear();
        c.send();
        ASSERT_EQ(sentMessages().size(), 1u);
        EXPECT_EQ(sentMessages()[0].whole(), c.wire);
    }
}

TEST_F(BgapiSend, ArrayBytesAreTheSecondPieceAndGrowTheHeader) {
    struct Case {
        std::size_t length;
        Bytes header;
    };
    const Case cases[] = {
        {2, {0x00, 0x06, 0x04, 0x05}},   {20, {0x00, 0x18, 0x04, 0x05}}, {251, {0x00, 0xFF, 0x04, 0x05}},
        {252, {0x01, 0x00, 0x04, 0x05}},  // 4 + 252 = 256 carries into byte 0
        {600, {0x02, 0x5C, 0x04, 0x05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        sentMessages().clear();
        const Bytes data(c.length, 0x5A);
        bgapiSend(kCommandAttclientAttributeWrite, 0, 25, c.length, data.data());
        ASSERT_EQ(sentMessages().size(), 1u);
        const SentMessage& m = sentMessages()[0];
        ASSERT_EQ(m.first.size(), 8u);  // header, connection, handle, length byte
        EXPECT_EQ(Bytes(m.first.begin(), m.first.begin() + 4), c.header);
        EXPECT_EQ(m.first[7], static_cast<std::uint8_t>(c.length));
        EXPECT_EQ(m.second, data);  // the array is handed on whole
    }
}

TEST_F(BgapiSend, CommandWithoutArrayIsOnePieceAndNoHookMeansNothingSent) {
    bgapiSend(kCommandGapEndProcedure);
    ASSERT_EQ(sentMessages().size(), 1u);
    EXPECT_EQ(sentMessages()[0].first, (Bytes{0x00, 0x00, 0x06, 0x04}));
    EXPECT_TRUE(sentMessages()[0].second.empty());
    EXPECT_TRUE(sentMessages()[0].secondIsNull);

    dongleBgapi().output.store(nullptr);
    bgapiSend(kCommandGapDiscover, 1);
    EXPECT_EQ(sentMessages().size(), 1u);
}

// ------------------------------------------------------------------ receiver

class BgapiReceive : public ::testing::Test {
protected:
    void SetUp() override {
        bgapiResetReceiver();
        diagnostics.clear();
    }
    DiagnosticsCapture diagnostics;
};

TEST_F(BgapiReceive, EmptyPayloadIsDispatchedAtItsFourthHeaderByte) {
    // system_hello's response, then a protocol error event: the error is only
    // seen if the hello response ended at its header.
    const Bytes hello = response(0, 1);
    EXPECT_TRUE(bgapiReceiveByte(hello[0]));
    EXPECT_TRUE(bgapiReceiveByte(hello[1]));
    EXPECT_TRUE(bgapiReceiveByte(hello[2]));
    EXPECT_TRUE(bgapiReceiveByte(hello[3]));
    EXPECT_FALSE(receive({0x80, 0x02, 0x00, 0x06, 0x05, 0x00}));
    EXPECT_EQ(diagnostics.text(), "Protocol error: 5\nBT Error");
}

TEST_F(BgapiReceive, ProtocolErrorEventFailsOnlyTheLastByte) {
    const Bytes error = {0x80, 0x02, 0x00, 0x06, 0x0E, 0x02};
    for (std::size_t i = 0; i + 1 < error.size(); ++i) EXPECT_TRUE(bgapiReceiveByte(error[i]));
    EXPECT_FALSE(bgapiReceiveByte(error.back()));
    EXPECT_EQ(diagnostics.text(), "Protocol error: 20e\nBT Error");
}

TEST_F(BgapiReceive, UnknownMessagesAreProtocolErrors) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* diagnostics;  // empty: accepted
    };
    const Case cases[] = {
        {"event of class 8", {0x80, 0x00, 0x08, 0x00}, "BT Error"},
        {"response of class 12", {0x00, 0x00, 0x0C, 0x00}, "BT Error"},
        {"response id one past the system class", {0x00, 0x00, 0x00, 0x12}, "BT Error"},
        {"event id one past the gap class", {0x80, 0x01, 0x06, 0x02, 0x00}, "BT Error"},
        {"last system response", {0x00, 0x00, 0x00, 0x11}, ""},
        {"length bits in byte 0 are not used", {0x07, 0x00, 0x00, 0x11}, ""},
        {"only bit 7 of byte 0 picks the table",
         {0x81, 0x02, 0x00, 0x06, 0x01, 0x00},
         "Protocol error: 1\nBT Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics.clear();
        EXPECT_EQ(receive(c.bytes), *c.diagnostics == 0);
        EXPECT_EQ(diagnostics.text(), c.diagnostics);
        // Whatever happened, the next byte starts a new header.
        EXPECT_TRUE(receive(response(0, 1)));
    }
}

// Started in the middle of a message (a port opened while the dongle talks),
// the receiver finds the next real message instead of taking the remains for
// a header whose length swallows what follows.
TEST_F(BgapiReceive, StartedMidMessageItFindsTheNextMessage) {
    struct Case {
        const char* name;
        Bytes remains;        // the tail of a message the receiver never saw begin
        const char* failure;  // the diagnostics when the remains end in a failure
    };
    const Case cases[] = {
        // Not a header's first byte (technology bits set): passed over.
        {"bytes that cannot start a header", {0x08, 0x18, 0x48, 0x7F}, ""},
        // 00 1f 00 01 would be system_hello's response with 31 bytes.
        {"a header longer than its message", {0x00, 0x1F, 0x00, 0x01}, "BT Error"},
        {"a header of no message", {0x80, 0x20, 0x0C, 0x00}, "BT Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bgapiResetReceiver();
        diagnostics.clear();
        EXPECT_EQ(receive(c.remains), *c.failure == 0);
        EXPECT_EQ(diagnostics.text(), c.failure);
        // The next message is seen whole.
        EXPECT_FALSE(receive({0x80, 0x02, 0x00, 0x06, 0x05, 0x00}));
        EXPECT_EQ(diagnostics.text(), std::string(c.failure) + "Protocol error: 5\nBT Error");
    }
    // A shorter payload than the message's parameters is still taken.
    diagnostics.clear();
    EXPECT_TRUE(receive({0x80, 0x01, 0x03, 0x04, 0x00}));
    EXPECT_EQ(diagnostics.text(), "");
}

TEST_F(BgapiReceive, LongestPayloadIsTakenWhole) {
    // 255 bytes (an ignored event with an array), then a message that must start cleanly.
    EXPECT_TRUE(receive(event(0, 1, array(Bytes(254, 0x80)))));
    EXPECT_FALSE(receive({0x80, 0x02, 0x00, 0x06, 0x01, 0x00}));
    EXPECT_EQ(diagnostics.text(), "Protocol error: 1\nBT Error");
}

TEST_F(BgapiReceive, ShortProtocolErrorStillFailsAndReadsOnlyWhatArrived) {
    bgapiResetReceiver();
    // A previous longer message leaves bytes in the payload buffer; the short
    // error event must not pick them up as its reason.
    EXPECT_TRUE(receive(event(0, 1, array({0x77, 0x66}))));
    EXPECT_FALSE(receive({0x80, 0x01, 0x00, 0x06, 0x05}));
    EXPECT_EQ(diagnostics.text(), "Protocol error: 5\nBT Error");
}

}  // namespace
