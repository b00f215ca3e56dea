// The tilde frame receiver, driven byte by byte as the reader thread does, and
// the frame decoder.
#include "protocols/tilde_receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/sensor_record.h"
#include "link/byte_path.h"
#include "link/connection.h"
#include "plugin/init.h"

using namespace kx;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFrame = 22;

std::uint8_t checksum(const Bytes& frame) {
    std::uint8_t sum = 0;
    for (int i = 3; i <= 20; ++i) sum += frame[i];
    return static_cast<std::uint8_t>(255 - sum);
}

// A frame whose checksum matches, with the given bytes set first.
Bytes frameWith(std::initializer_list<std::pair<int, std::uint8_t>> set) {
    Bytes f(kFrame, 0);
    f[0] = 0x7E;
    for (auto [index, value] : set) f[index] = value;
    f[21] = checksum(f);
    return f;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TildeReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetPluginState();
        activeLink().tildeLink.store(1);
        recordHandOver().expectedLength.store(kFrame);
        std::memset(recordHandOver().sensorRecord, 0xCC, sizeof recordHandOver().sensorRecord);
    }

    // Through the reader's byte path, which passes each complete frame on to
    // the host. Returns how many bytes were taken.
    std::size_t feed(const Bytes& bytes) {
        return handOnBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }

    // A frame is complete: passed on by the byte path, or (receiver fed
    // directly) still in the buffer. record() is the oldest such frame.
    bool complete() { return oldestPassedRecord() != nullptr || sensorRecordComplete(); }
    Bytes record() {
        if (const PassedRecord* r = oldestPassedRecord()) return Bytes(r->bytes, r->bytes + kFrame);
        return Bytes(recordHandOver().sensorRecord, recordHandOver().sensorRecord + kFrame);
    }
    // The host takes the oldest complete frame.
    void takeFrame() {
        if (oldestPassedRecord() != nullptr)
            takePassedRecord();
        else
            recordHandOver().recordLength.store(0);
    }
};

struct StreamCase {
    std::string name;
    Bytes stream;
    bool completes;
    std::size_t taken;  // bytes consumed up to completion (all when incomplete)
    Bytes frame;        // the completed frame
};

class TildeStreams : public TildeReceiverTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(TildeStreams, AssembleOnlyChecksummedFramesFromTheirStartByte) {
    const StreamCase& c = GetParam();
    EXPECT_EQ(feed(c.stream), c.taken);
    ASSERT_EQ(complete(), c.completes);
    if (c.completes) {
        EXPECT_EQ(record(), c.frame);
    }
}

const Bytes kZeroFrame = Bytes{0x7E} + Bytes(20, 0x00) + Bytes{0xFF};
const Bytes kCounterFrame = frameWith({{19, 0xE7}, {20, 0x45}});
const Bytes kStartInside = frameWith({{5, 0x7E}, {12, 0x7E}});
const Bytes kOutsideChecksum = frameWith({{1, 0xAB}, {2, 0x7E}});
Bytes badChecksum(Bytes f, std::uint8_t last) {
    f[21] = last;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TildeStreams,
    ::testing::Values(
        StreamCase{"ZeroFrame", kZeroFrame, true, 22, kZeroFrame},
        StreamCase{"BytesOneAndTwoOutsideTheChecksum", kOutsideChecksum, true, 22, kOutsideChecksum},
        StreamCase{"GarbageBeforeTheStartIsSkipped", Bytes{0x00, 0xFF, 0x7D, 0x01} + kCounterFrame, true, 26,
                   kCounterFrame},
        StreamCase{"StartBytesInsideAFrameAreData", kStartInside, true, 22, kStartInside},
        StreamCase{"FramesInARowAreAllTaken", kCounterFrame + kZeroFrame, true, 44, kCounterFrame},
        StreamCase{
            "PartialFrameWaits", Bytes(kCounterFrame.begin(), kCounterFrame.begin() + 21), false, 21, {}},
        StreamCase{"WrongChecksumDropsTheFrame", badChecksum(kZeroFrame, 0xFE), false, 22, {}},
        // The rejected last byte 0x7E opens a candidate, which fails in its
        // turn and hands over to the next frame's start byte.
        StreamCase{"RejectedLastStartByteIsLookedAtAgain", badChecksum(kZeroFrame, 0x7E) + kCounterFrame,
                   true, 44, kCounterFrame},
        // A failed frame whose own data holds the next frame's start: the
        // frame that begins inside it is taken.
        StreamCase{"FrameStartingInsideAFailedOneIsTaken", Bytes{0x7E, 0x01, 0x02} + kCounterFrame, true, 25,
                   kCounterFrame},
        StreamCase{"FrameAfterAFailedOneIsTaken", badChecksum(kCounterFrame, 0x00) + kZeroFrame, true, 44,
                   kZeroFrame}),
    [](const auto& info) { return info.param.name; });

TEST_F(TildeReceiverTest, OneLostByteCostsAtMostTwoFrames) {
    // Ten frames, each with distinct data, byte 1 and byte 2 as given; one
    // byte of the third frame is lost. Every frame after the next one must
    // arrive, whatever bytes 1 and 2 hold (0x7E there is outside the
    // checksum and used to capture the receiver for good).
    struct Case {
        const char* what;
        std::uint8_t byte1, byte2;
        int lost;  // index in the third frame
    } const cases[] = {
        {"start byte lost", 0x00, 0x00, 0},
        {"data byte lost", 0x00, 0x00, 10},
        {"checksum lost", 0x00, 0x00, 21},
        {"start byte lost, 7E in byte 2", 0x00, 0x7E, 0},
        {"byte 1 lost, 7E in byte 2", 0x00, 0x7E, 1},
        {"byte 2 lost, 7E in byte 2", 0x00, 0x7E, 2},
        {"data byte lost, 7E in byte 2", 0x00, 0x7E, 10},
        {"checksum lost, 7E in byte 2", 0x00, 0x7E, 21},
        {"data byte lost, 7E in bytes 1, 2", 0x7E, 0x7E, 7},
        {"checksum lost, 7E in bytes 1, 2", 0x7E, 0x7E, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<Bytes> frames;
        Bytes stream;
        for (int n = 0; n < 10; ++n) {
            frames.push_back(frameWith({{1, c.byte1},
                                        {2, c.byte2},
                                        {7, static_cast<std::uint8_t>(0x11 * n)},
                                        {19, static_cast<std::uint8_t>(0xE0 + n)},
                                        {20, static_cast<std::uint8_t>(3 * n)}}));
            Bytes f = frames.back();
            if (n == 2) f.erase(f.begin() + c.lost);
            stream = stream + f;
        }
        std::vector<Bytes> received;
        EXPECT_EQ(feed(stream), stream.size());
        while (complete()) {
            received.push_back(record());
            takeFrame();
        }
        std::vector<Bytes> wanted = frames;
        wanted.erase(wanted.begin() + 2);
        // The frame after the damaged one may be lost too, no other.
        if (received != wanted) wanted.erase(wanted.begin() + 2);
        EXPECT_EQ(received, wanted) << received.size() << " frames received";
    }
}

TEST_F(TildeReceiverTest, FailedChecksumReturnsToHunting) {
    feed(badChecksum(kZeroFrame, 0x12));
    EXPECT_EQ(recordHandOver().recordLength.load(), 0);
    feed(Bytes{0x01, 0x02});  // not a start byte: dropped
    EXPECT_EQ(recordHandOver().recordLength.load(), 0);
}

TEST_F(TildeReceiverTest, CompleteFrameIsNotTouchedByFurtherBytes) {
    feed(kCounterFrame);
    ASSERT_TRUE(complete());
    // A careless caller that keeps handing on bytes must not change the frame
    // the host is about to read, nor write beyond the buffer.
    for (int i = 0; i < 100; ++i) receiveTildeByte(0x7E);
    EXPECT_TRUE(complete());
    EXPECT_EQ(record(), kCounterFrame);
}

TEST_F(TildeReceiverTest, NextFrameIsAssembledAfterTheHostGivesTheBufferBack) {
    const Bytes second = frameWith({{20, 0x1F}});
    const Bytes stream = kCounterFrame + second;
    std::size_t taken = feed(stream);
    ASSERT_TRUE(complete());
    takeFrame();
    taken += feed(Bytes(stream.begin() + static_cast<long>(taken), stream.end()));
    EXPECT_EQ(taken, stream.size());
    ASSERT_TRUE(complete());
    EXPECT_EQ(record(), second);
}

TEST_F(TildeReceiverTest, AnyByteStreamYieldsOnlyValidFramesWithinTheBuffer) {
    // Random bytes with frequent start bytes and, now and then, a valid frame.
    std::mt19937 random(12345);
    int completed = 0;
    for (int round = 0; round < 20000; ++round) {
        const unsigned pick = random() % 8;
        if (pick == 0) {
            const Bytes f = frameWith(
                {{19, static_cast<std::uint8_t>(random())}, {20, static_cast<std::uint8_t>(random())}});
            for (std::uint8_t b : f)
                if (recordHandOver().recordLength.load() < recordHandOver().expectedLength.load())
                    receiveTildeByte(b);
        } else {
            receiveTildeByte(pick == 1 ? 0x7E : static_cast<std::uint8_t>(random()));
        }
        const std::int32_t length = recordHandOver().recordLength.load();
        ASSERT_GE(length, 0);
        ASSERT_LE(length, kFrame);
        if (complete()) {
            const Bytes f = record();
            ASSERT_EQ(f[0], 0x7E);
            ASSERT_EQ(f[21], checksum(f));
            ++completed;
            takeFrame();
        }
    }
    EXPECT_GT(completed, 100);
}

TEST_F(TildeReceiverTest, FrameLengthBeyondTheBufferNeverWritesPastIt) {
    // No link sets such a length; the receiver must stay in bounds regardless.
    recordHandOver().expectedLength.store(64);
    for (int i = 0; i < 200; ++i) receiveTildeByte(0x7E);
    EXPECT_LE(recordHandOver().recordLength.load(), kSensorRecordCapacity);
}

// ---- decoder ----

struct DecodeCase {
    std::uint8_t byte19;
    std::uint8_t byte20;
    std::uint8_t button0;
    std::uint8_t button5;
    std::int32_t crankCount;
};

class TildeDecoding : public TildeReceiverTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(TildeDecoding, ButtonsAndSevenBitCounterFromBytes19And20) {
    const DecodeCase& c = GetParam();
    const Bytes f = frameWith({{19, c.byte19}, {20, c.byte20}});
    std::memcpy(recordHandOver().sensorRecord, f.data(), f.size());

    BikeState s{};
    std::memset(&s, 0x5A, sizeof s);
    BikeState expected;
    std::memcpy(&expected, &s, sizeof s);
    expected.button0 = c.button0;
    expected.button5 = c.button5;
    expected.crankCount = c.crankCount;

    decodeTildeFrame(s);
    // Nothing but the two buttons and the counter is written.
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
    EXPECT_EQ(s.button0, c.button0);
    EXPECT_EQ(s.button5, c.button5);
    EXPECT_EQ(s.crankCount, c.crankCount);
}

INSTANTIATE_TEST_SUITE_P(Frames, TildeDecoding,
                         ::testing::Values(DecodeCase{0x00, 0x00, 1, 1, 0},  // all-zero frame
                                           DecodeCase{0xFF, 0x20, 0, 0, 0},  // bit 5 is not counter
                                           DecodeCase{0xFF, 0xFF, 0, 0, 127},
                                           DecodeCase{0xFF, 0x1F, 0, 0, 31}, DecodeCase{0xFF, 0x40, 0, 0, 32},
                                           DecodeCase{0xFF, 0x80, 0, 0, 64},
                                           DecodeCase{0xE7, 0x00, 1, 1, 0},  // bits 3 and 4 clear
                                           DecodeCase{0xF7, 0x00, 0, 1, 0},  // bit 3 clear: button5
                                           DecodeCase{0xEF, 0x00, 1, 0, 0}   // bit 4 clear: button0
                                           ));

}  // namespace
