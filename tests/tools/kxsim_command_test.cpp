// The 0xA0 bike of kxsim: its messages, its reading of the host's messages,
// and the stream its model sends.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/tools/model_stream.h"
#include "tools/kxsim/command_bike.h"
#include "tools/kxsim/command_messages.h"

namespace kxsim {
namespace {

// The bike's stream cut into messages by their fixed lengths; an empty
// result when a byte belongs to no well-formed message.
std::vector<Bytes> messagesOf(const Bytes& stream) {
    static const std::map<std::uint8_t, std::size_t> kLength = {{0x80, 4}, {0x81, 3},  {0x82, 4}, {0x83, 2},
                                                                {0x85, 2}, {0x89, 24}, {0x8A, 3}};
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < stream.size();) {
        if (stream[i] != 0xA0 || i + 1 >= stream.size() || !kLength.count(stream[i + 1])) return {};
        const std::size_t length = kLength.at(stream[i + 1]);
        if (i + length > stream.size()) return {};
        messages.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(i),
                              stream.begin() + static_cast<std::ptrdiff_t>(i + length));
        i += length;
    }
    return messages;
}

std::vector<Bytes> ofType(const std::vector<Bytes>& messages, std::uint8_t type) {
    std::vector<Bytes> found;
    for (const Bytes& m : messages)
        if (m[1] == type) found.push_back(m);
    return found;
}

TEST(CommandMessages, ButtonsAreActiveHighInTheirWireOrder) {
    struct Case {
        std::uint16_t pressed;
        std::uint8_t d, f;
    };
    for (const Case& c : {Case{0, 0x00, 0x00}, Case{1u << 0, 0x10, 0x00}, Case{1u << 5, 0x00, 0x10},
                          Case{0b11110, 0x0F, 0x00}, Case{0b1111000000, 0x00, 0x0F}, Case{0x3FF, 0x1F, 0x1F},
                          Case{1u << 1 | 1u << 9, 0x01, 0x08}}) {
        Bytes out;
        bike_message::buttons(c.pressed, out);
        EXPECT_EQ(out, (Bytes{0xA0, 0x80, c.d, c.f})) << c.pressed;
    }
}

TEST(CommandMessages, HostMessagesAreReadWhateverTheChunking) {
    struct Case {
        Bytes bytes;
        std::vector<std::string> read;
    };
    const std::vector<Case> cases = {
        {{0xA0, 0x86, 0x0C}, {"resistance 12"}},
        {{0xA0, 0x87, 0xA0, 0x88}, {"headset on", "headset off"}},
        {{0xA0, 0x85}, {"answer 85"}},
        {{0x55, 0xA0, 0x87}, {"stray byte 55", "headset on"}},
        {{0xA0, 0x99, 0xA0, 0x86, 0xA0}, {"unknown message a0 99", "resistance 160"}},
    };
    for (const Case& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, c.bytes.size()}) {
            std::vector<std::string> read;
            HostMessageReader reader([&](const HostMessage& m) { read.push_back(describe(m)); });
            for (std::size_t i = 0; i < c.bytes.size(); i += chunk)
                for (std::size_t j = i; j < std::min(i + chunk, c.bytes.size()); ++j) reader.feed(c.bytes[j]);
            EXPECT_EQ(read, c.read) << testing::PrintToString(c.bytes) << " in chunks of " << chunk;
        }
    }
}

using CommandBikeStream = ModelStream;

TEST_F(CommandBikeStream, CountsEveryEighthBeatsAndReportsItsCadence) {
    CommandBikeOptions options;
    options.cadence = 90;  // 12 eighths a second
    options.heartRate = 120;
    options.handshakePeriod = 0;
    CommandBike bike(options, log);
    const std::vector<Bytes> messages = messagesOf(run(bike, 0.0, 10.05));
    ASSERT_FALSE(messages.empty());
    // Power-up: buttons released, then the cadence.
    EXPECT_EQ(messages[0], (Bytes{0xA0, 0x80, 0x00, 0x00}));
    EXPECT_EQ(messages[1], (Bytes{0xA0, 0x8A, 90}));

    const std::vector<Bytes> counters = ofType(messages, 0x81);
    ASSERT_EQ(counters.size(), 120u);
    for (std::size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i][2], i + 1);
    EXPECT_EQ(ofType(messages, 0x83).size(), 20u);
    EXPECT_EQ(ofType(messages, 0x8A).size(), 21u);  // power-up and two a second
    EXPECT_TRUE(ofType(messages, 0x85).empty());
}

TEST_F(CommandBikeStream, EachNewHostGetsTheCurrentButtonsAndCadence) {
    CommandBikeOptions options;
    options.cadence = 60;
    options.handshakePeriod = 0;
    CommandBike bike(options, log);
    run(bike, 0.0, 1.0);
    Bytes ignored;
    ASSERT_TRUE(bike.command("buttons", {"0,5"}, 1.0, ignored));
    ASSERT_TRUE(bike.command("cadence", {"75"}, 1.0, ignored));
    Bytes greeting;
    bike.hostConnected(2.0, greeting);
    EXPECT_EQ(messagesOf(greeting), (std::vector<Bytes>{{0xA0, 0x80, 0x10, 0x10}, {0xA0, 0x8A, 75}}));
}

TEST_F(CommandBikeStream, MessagesThatClearTheCadenceAreFollowedByIt) {
    CommandBikeOptions options;
    options.cadence = 60;
    CommandBike bike(options, log);
    run(bike, 0.0, 0.001);
    for (const auto& [name, args, first] :
         {std::tuple{"buttons", std::vector<std::string>{"0,5"}, Bytes{0xA0, 0x80, 0x10, 0x10}},
          std::tuple{"analog", std::vector<std::string>{"564"}, Bytes{0xA0, 0x82, 0x34, 0x02}}}) {
        Bytes out;
        ASSERT_TRUE(bike.command(name, args, 0.5, out));
        EXPECT_EQ(messagesOf(out), (std::vector<Bytes>{first, Bytes{0xA0, 0x8A, 60}})) << name;
    }
    Bytes out;
    EXPECT_FALSE(bike.command("analog", {"4096"}, 0.5, out));
    EXPECT_FALSE(bike.command("buttons", {"10"}, 0.5, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(CommandBikeStream, HandshakeNotesWhetherTheHostAnswers) {
    CommandBikeOptions options;
    options.handshakePeriod = 2;
    CommandBike bike(options, log);
    Bytes out = run(bike, 0.0, 2.5);
    EXPECT_EQ(ofType(messagesOf(out), 0x85).size(), 1u);
    const std::uint8_t answer[] = {0xA0, 0x85};
    bike.onHostBytes(answer, sizeof answer, 2.5, out);
    run(bike, 2.5, 5.5);  // the second handshake, at 4 s, goes unanswered
    EXPECT_EQ(logged,
              (std::vector<std::string>{"host: answer 85", "handshake answered", "handshake unanswered"}));
}

TEST_F(CommandBikeStream, LfidIsSentOnRequest) {
    CommandBikeOptions options;
    CommandBike bike(options, log);
    Bytes out;
    ASSERT_TRUE(bike.command("lfid", {}, 0.0, out));
    Bytes expected = {0xA0, 0x89};
    expected.insert(expected.end(), options.lfid.begin(), options.lfid.end());
    EXPECT_EQ(out, expected);

    out.clear();
    ASSERT_TRUE(bike.command("lfid", {"0102030405060708090a0b0c0d0e0f10", "11121314", "1516"}, 0.0, out));
    ASSERT_EQ(out.size(), 24u);
    for (int i = 0; i < 22; ++i) EXPECT_EQ(out[2 + i], i + 1);
    EXPECT_FALSE(bike.command("lfid", {"0102"}, 0.0, out));
}

}  // namespace
}  // namespace kxsim
