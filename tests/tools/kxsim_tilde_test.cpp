// The tilde bike of kxsim: frame layout and the stream its model sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/model_stream.h"
#include "tools/kxsim/tilde_bike.h"
#include "tools/kxsim/tilde_frame.h"

namespace kxsim {
namespace {

// The counter as a host reads it from byte 20: bit 5 is not part of it.
int counterOf(std::uint8_t byte20) { return ((byte20 >> 1) & 0x60) | (byte20 & 0x1F); }

bool checksumHolds(const std::uint8_t* frame) {
    unsigned sum = 0;
    for (int i = 3; i <= 21; ++i) sum += frame[i];
    return (sum & 0xFF) == 0xFF;
}

TEST(TildeFrame, CounterBitsSkipBitFiveOfTheCounterByte) {
    struct Case {
        std::uint8_t counter;
        bool spareBit;
        std::uint8_t byte20;
    };
    for (const Case& c :
         {Case{0, false, 0x00}, Case{31, false, 0x1F}, Case{32, false, 0x40}, Case{64, false, 0x80},
          Case{127, false, 0xDF}, Case{0, true, 0x20}, Case{127, true, 0xFF}}) {
        TildeFrameFields fields;
        fields.counter = c.counter;
        fields.spareBit = c.spareBit;
        const TildeFrame frame = encodeTildeFrame(fields);
        EXPECT_EQ(frame[20], c.byte20) << int(c.counter);
        EXPECT_TRUE(checksumHolds(frame.data()));
    }
}

TEST(TildeFrame, ButtonsAreActiveLowInByteNineteen) {
    struct Case {
        bool button0, button5;
        std::uint8_t byte19;
    };
    for (const Case& c : {Case{false, false, 0xFF}, Case{true, false, 0xEF}, Case{false, true, 0xF7},
                          Case{true, true, 0xE7}}) {
        TildeFrameFields fields;
        fields.button0 = c.button0;
        fields.button5 = c.button5;
        EXPECT_EQ(encodeTildeFrame(fields)[19], c.byte19);
    }
}

TEST(TildeFrame, OnlyByteZeroOfTheCheckedBytesCanStartAFrame) {
    // A fixed 0x7E inside every frame would keep a receiver that lost step
    // off step for good; the checksum must hold whatever the sequence.
    for (unsigned sequence = 0; sequence <= 0xFFFF; ++sequence) {
        TildeFrameFields fields;
        fields.sequence = static_cast<std::uint16_t>(sequence);
        fields.counter = static_cast<std::uint8_t>(sequence & 0x7F);
        const TildeFrame frame = encodeTildeFrame(fields);
        ASSERT_EQ(frame[0], 0x7E);
        for (int i = 3; i <= 18; ++i) ASSERT_NE(frame[i], 0x7E) << sequence;
        ASSERT_TRUE(checksumHolds(frame.data())) << sequence;
    }
}

using TildeBikeStream = ModelStream;

TEST_F(TildeBikeStream, FramesComeAtTheRateWithOneCounterStepPerFrame) {
    TildeBike bike({10.0, 75.0}, log);  // 75 rpm at 10 Hz: one eighth per frame
    const Bytes out = run(bike, 0.0, 20.0);
    ASSERT_EQ(out.size(), 200 * kTildeFrameLength);
    for (std::size_t i = 0; i < out.size(); i += kTildeFrameLength) {
        const std::uint8_t* frame = &out[i];
        ASSERT_EQ(frame[0], 0x7E);
        ASSERT_TRUE(checksumHolds(frame));
        const int frameIndex = static_cast<int>(i / kTildeFrameLength);
        ASSERT_EQ(counterOf(frame[20]), (frameIndex + 1) % 128) << frameIndex;  // wraps at 128
    }
}

TEST_F(TildeBikeStream, CommandsChangeTheFramesThatFollow) {
    TildeBike bike({50.0, 0.0}, log);
    Bytes out;
    ASSERT_TRUE(bike.command("buttons", {"0,5"}, 0.0, out));
    ASSERT_TRUE(bike.command("badchecksum", {"7e"}, 0.0, out));
    EXPECT_TRUE(out.empty());
    out = run(bike, 0.0, 0.05);  // three frames
    ASSERT_EQ(out.size(), 3 * kTildeFrameLength);
    EXPECT_EQ(out[21], 0x7E);  // the first frame alone has the wrong checksum asked for
    EXPECT_FALSE(checksumHolds(&out[0]));
    EXPECT_TRUE(checksumHolds(&out[kTildeFrameLength]));
    EXPECT_TRUE(checksumHolds(&out[2 * kTildeFrameLength]));
    EXPECT_EQ(out[19], 0xE7);

    ASSERT_TRUE(bike.command("cadence", {"120"}, 0.05, out));
    ASSERT_TRUE(bike.command("buttons", {}, 0.05, out));
    out = run(bike, 0.05, 1.05);  // 50 frames, 16 eighths at 2 revolutions a second
    ASSERT_EQ(out.size(), 50 * kTildeFrameLength);
    EXPECT_EQ(out[19], 0xFF);
    EXPECT_NEAR(counterOf(out[out.size() - 2]), 16, 1);
}

TEST_F(TildeBikeStream, RejectsWhatTheFrameCannotCarry) {
    TildeBike bike({}, log);
    Bytes out;
    EXPECT_FALSE(bike.command("buttons", {"1"}, 0.0, out));
    EXPECT_FALSE(bike.command("cadence", {"-5"}, 0.0, out));
    EXPECT_FALSE(bike.command("heartrate", {"70"}, 0.0, out));
    EXPECT_FALSE(bike.command("badchecksum", {"7e7e"}, 0.0, out));
}

TEST_F(TildeBikeStream, ReportsAnythingTheHostSends) {
    TildeBike bike({}, log);
    Bytes out;
    const std::uint8_t bytes[] = {0xA0, 0x86, 0x0C};
    bike.onHostBytes(bytes, sizeof bytes, 0.0, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(logged, std::vector<std::string>{"host: unexpected a0 86 0c"});
}

}  // namespace
}  // namespace kxsim
