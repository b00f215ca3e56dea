// kxsim's reading of capture files: the format, the text view, redaction and
// the replay's pacing against the host.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/kxsim/capture_dump.h"
#include "tools/kxsim/capture_file.h"
#include "tools/kxsim/capture_redact.h"
#include "tools/kxsim/replay_model.h"

namespace kxsim {
namespace {

const std::string kCaptures = std::string(KX_SOURCE_DIR) + "/tests/captures/";
const char* const kKept[] = {"tilde", "command", "wireless-update"};

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A capture built event by event: kind, microseconds since the start, payload.
class CaptureBuilder {
public:
    CaptureBuilder& add(EventKind kind, std::uint64_t micros, Bytes bytes) {
        file_.push_back(static_cast<std::uint8_t>(kind));
        putVarint(micros - last_);
        last_ = micros;
        putVarint(bytes.size());
        file_.insert(file_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    CaptureBuilder& port(int linkKind, std::uint64_t micros = 0) {
        Bytes b = {static_cast<std::uint8_t>(linkKind), 4, 'C', 'O', 'M', '7'};
        const std::string description = "test port";
        b.insert(b.end(), description.begin(), description.end());
        return add(EventKind::Port, micros, b);
    }
    const Bytes& file() const { return file_; }
    Capture capture() const {
        std::string error;
        auto c = parseCapture(file_, error);
        EXPECT_TRUE(c) << error;
        return c.value_or(Capture{});
    }

private:
    void putVarint(std::uint64_t v) {
        do {
            file_.push_back(static_cast<std::uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
            v >>= 7;
        } while (v != 0);
    }
    Bytes file_ = {'K', 'X', 'C', 'A', 'P', 0x1A, 1, 0};
    std::uint64_t last_ = 0;
};

TEST(CaptureFile, KeptCapturesReadAndWriteBackByteForByte) {
    for (const char* name : kKept) {
        SCOPED_TRACE(name);
        const Bytes file = fileBytes(kCaptures + name + ".kxcap");
        std::string error;
        const auto capture = parseCapture(file, error);
        ASSERT_TRUE(capture) << error;
        EXPECT_TRUE(capture->truncation.empty());
        EXPECT_EQ(encodeCapture(*capture), file);
    }
}

TEST(CaptureFile, RefusesWhatIsNotACaptureAndKeepsTheRecordsBeforeACut) {
    std::string error;
    EXPECT_FALSE(parseCapture(Bytes{'K', 'X', 'C', 'A', 'P'}, error));
    EXPECT_FALSE(parseCapture(Bytes{'K', 'X', 'C', 'A', 'P', 0x1A, 2, 0}, error));
    EXPECT_NE(error.find("version 2"), std::string::npos);

    CaptureBuilder b;
    b.port(1, 5).add(EventKind::Device, 1005, {0x7E, 1, 2}).add(EventKind::Device, 300000, {4, 5, 6, 7});
    Bytes cut = b.file();
    cut.resize(cut.size() - 2);  // a game that died in the middle of a write
    const auto capture = parseCapture(cut, error);
    ASSERT_TRUE(capture);
    ASSERT_EQ(capture->events.size(), 2u);
    EXPECT_FALSE(capture->truncation.empty());
    EXPECT_EQ(capture->events[1].portMicros, 1000u);  // counted from the port's opening
    EXPECT_EQ(capture->events[1].linkKind, 1);
}

// The text view of the kept captures is the reviewed one next to them.
TEST(CaptureDump, KeptCapturesGiveTheirDumps) {
    for (const char* name : kKept) {
        SCOPED_TRACE(name);
        std::string error;
        const auto capture = readCapture(kCaptures + name + ".kxcap", error);
        ASSERT_TRUE(capture) << error;
        std::ifstream in(kCaptures + name + ".dump");
        std::vector<std::string> expected;
        for (std::string line; std::getline(in, line);) expected.push_back(line);
        EXPECT_EQ(dumpCapture(*capture), expected);
    }
}

TEST(CaptureDump, DecodesEachLinksMessagesAcrossBlocks) {
    struct Case {
        int link;
        EventKind kind;
        std::vector<Bytes> blocks;
        std::vector<std::string> decoded;
    };
    Bytes frame(22, 0x00);
    frame[0] = 0x7E;
    frame[19] = 0xE7;  // both buttons pressed
    frame[20] = 0x85;  // counter 69
    unsigned sum = 0;
    for (int i = 3; i <= 20; ++i) sum += frame[i];
    frame[21] = static_cast<std::uint8_t>(255 - (sum & 0xFF));
    const Case cases[] = {
        {1,
         EventKind::Device,
         {{0x11, 0x22}, Bytes(frame.begin(), frame.begin() + 9), Bytes(frame.begin() + 9, frame.end())},
         {"2 bytes outside frames", "tilde frame: counter 69, button0 1, button5 1"}},
        {3,
         EventKind::Device,
         {{0xA0, 0x8A, 0x5A, 0xA0}, {0x81, 0x07}},
         {"0xA0 8a cadence 90", "0xA0 81 counter 7"}},
        {3,
         EventKind::Host,
         {{0xA0, 0x86, 0x0C}, {0xA0, 0x88}},
         {"0xA0 86 resistance 12", "0xA0 88 headset not worn"}},
        {2, EventKind::Host, {{0x00, 0x01, 0x06, 0x02}, {0x01}}, {"command gap_discover mode 1"}},
        {2,
         EventKind::Device,
         {{0x80, 0x0E, 0x06, 0x00, 0xC4, 0x00, 0x60, 0x50, 0x40},
          {0x30, 0x20, 0x10, 0x00, 0xFF, 0x03, 0x02, 0x01, 0x06}},
         {"event gap_scan_response rssi -60, packet_type 0, sender 10:20:30:40:50:60, address_type 0, bond "
          "255, "
          "data [02 01 06]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decoded.front());
        CaptureBuilder b;
        b.port(c.link);
        for (const Bytes& block : c.blocks) b.add(c.kind, 10, block);
        std::vector<std::string> decoded;
        for (const std::string& line : dumpCapture(b.capture()))
            if (line.rfind("                         ", 0) == 0) decoded.push_back(line.substr(25));
        EXPECT_EQ(decoded, c.decoded);
    }
}

TEST(CaptureRedact, ReplacesAddressesAndLfidsEvenSplitAcrossBlocksAndNothingElse) {
    const Bytes scan = {0x80, 0x0E, 0x06, 0x00, 0xC4, 0x00, 0x60, 0x50, 0x40,
                        0x30, 0x20, 0x10, 0x00, 0xFF, 0x03, 0x02, 0x01, 0x06};
    Bytes connect = {0x00, 0x0F, 0x06, 0x03, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10,
                     0x00, 0x06, 0x00, 0x0C, 0x00, 0xC8, 0x00, 0x00, 0x00};
    // attclient_attribute_value: connection, handle 31, type, value [count, status 0, code 59, LFID].
    Bytes lfidEvent = {0x80, 0x1E, 0x04, 0x05, 0x00, 0x1F, 0x00, 0x01, 0x19, 0x19, 0x00, 0x3B};
    for (int i = 0; i < 22; ++i) lfidEvent.push_back(static_cast<std::uint8_t>(0x41 + i));
    const Bytes other = {0x80, 0x11, 0x04, 0x05, 0x00, 0x1F, 0x00, 0x01, 0x0C, 0x08, 0x02,
                         0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};

    CaptureBuilder b;
    b.add(EventKind::Marker, 0, {1, 1, 1, 1, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10}).port(2, 1);
    b.add(EventKind::Device, 10, Bytes(scan.begin(), scan.begin() + 8));
    b.add(EventKind::Device, 20, Bytes(scan.begin() + 8, scan.end()));
    b.add(EventKind::Host, 30, connect);
    b.add(EventKind::Device, 40, Bytes(lfidEvent.begin(), lfidEvent.begin() + 20));
    b.add(EventKind::Device, 50, Bytes(lfidEvent.begin() + 20, lfidEvent.end()));
    b.add(EventKind::Device, 60, other);
    const Capture original = b.capture();
    const Capture redacted = redactCapture(original);

    ASSERT_EQ(redacted.events.size(), original.events.size());
    for (std::size_t i = 0; i < original.events.size(); ++i)
        EXPECT_EQ(redacted.events[i].micros, original.events[i].micros);
    const Bytes fixedAddress = {0x01, 0x00, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(Bytes(redacted.events[0].bytes.begin() + 4, redacted.events[0].bytes.end()), fixedAddress);
    Bytes scanOut = redacted.events[2].bytes;
    scanOut.insert(scanOut.end(), redacted.events[3].bytes.begin(), redacted.events[3].bytes.end());
    Bytes scanExpected = scan;
    std::copy(fixedAddress.begin(), fixedAddress.end(), scanExpected.begin() + 6);
    EXPECT_EQ(scanOut, scanExpected);
    Bytes connectExpected = connect;
    std::copy(fixedAddress.begin(), fixedAddress.end(), connectExpected.begin() + 4);
    EXPECT_EQ(redacted.events[4].bytes, connectExpected);  // the same bike keeps the same stand-in
    Bytes lfidOut = redacted.events[5].bytes;
    lfidOut.insert(lfidOut.end(), redacted.events[6].bytes.begin(), redacted.events[6].bytes.end());
    Bytes lfidExpected(lfidEvent.begin(), lfidEvent.begin() + 12);
    for (char c : std::string("REDACTED")) lfidExpected.push_back(static_cast<std::uint8_t>(c));
    lfidExpected.resize(lfidEvent.size(), 0x00);
    EXPECT_EQ(lfidOut, lfidExpected);
    EXPECT_EQ(redacted.events[7].bytes, other);  // a value that is not an LFID answer

    // The 0xA0 bike's LFID message.
    CaptureBuilder wired;
    Bytes message = {0xA0, 0x89};
    for (int i = 0; i < 22; ++i) message.push_back(static_cast<std::uint8_t>(0x61 + i));
    wired.port(3).add(EventKind::Device, 10, message).add(EventKind::Device, 20, {0xA0, 0x81, 0x05});
    const Capture wiredOut = redactCapture(wired.capture());
    EXPECT_EQ(std::string(wiredOut.events[1].bytes.begin() + 2, wiredOut.events[1].bytes.begin() + 10),
              "REDACTED");
    EXPECT_EQ(wiredOut.events[2].bytes, (Bytes{0xA0, 0x81, 0x05}));
}

// The replay's pacing, driven by hand: a clock in seconds and the host's bytes.
class Replay : public ::testing::Test {
protected:
    void start(const Capture& c, double speed = 1.0) {
        capture = c;
        model = std::make_unique<ReplayModel>(
            capture, ReplayOptions{speed, 5.0}, [this](const std::string& line) { log.push_back(line); },
            [this] { return opens; });
    }
    // Ticks until `t`, every millisecond; returns (time, bytes) of what went out.
    std::vector<std::pair<double, Bytes>> runUntil(double t) {
        std::vector<std::pair<double, Bytes>> sent;
        for (; now <= t + 1e-9; now += 0.001) {
            Bytes out;
            model->tick(now, out);
            if (!out.empty()) sent.emplace_back(now, out);
        }
        return sent;
    }
    void host(Bytes bytes) {
        Bytes out;
        model->onHostBytes(bytes.data(), bytes.size(), now, out);
    }

    Capture capture;
    std::unique_ptr<ReplayModel> model;
    std::vector<std::string> log;
    unsigned opens = 0;
    double now = 0.0;
};

TEST_F(Replay, StartsAtTheHostsOpenKeepsTheTimingAndWaitsForTheQuestionBeforeAnAnswer) {
    CaptureBuilder b;
    b.port(2, 1000000)
        .add(EventKind::Device, 1100000, {0x01})  // on its own, 0.1 s after the opening
        .add(EventKind::Host, 1200000, {0x00, 0x00, 0x00, 0x01})
        .add(EventKind::Device, 1210000, {0x02})  // the answer, 10 ms after the question
        .add(EventKind::Device, 1310000, {0x03});
    start(b.capture(), 2.0);
    EXPECT_TRUE(runUntil(1.0).empty());  // the host has not opened the line
    opens = 1;
    const double opened = now;
    auto sent = runUntil(opened + 1.0);
    ASSERT_EQ(sent.size(), 1u);                         // the answer waits for its question
    EXPECT_NEAR(sent[0].first - opened, 0.05, 0.0015);  // at twice the speed
    host({0x00, 0x00, 0x00, 0x01});
    const double asked = now;
    sent = runUntil(asked + 0.2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NEAR(sent[0].first - asked, 0.005, 0.0015);  // the timing now follows the late question
    EXPECT_NEAR(sent[1].first - asked, 0.055, 0.0015);
    EXPECT_TRUE(model->done());
    EXPECT_EQ(model->differingMessages(), 0u);
}

TEST_F(Replay, ReportsTheFirstDifferingHostMessageInFullAndGoesOnAfterAWait) {
    CaptureBuilder b;
    b.port(3).add(EventKind::Host, 10, {0xA0, 0x86, 0x0C}).add(EventKind::Device, 20, {0xA0, 0x85});
    b.add(EventKind::Host, 30, {0xA0, 0x85}).add(EventKind::Device, 40, {0xA0, 0x81, 0x01});
    start(b.capture());
    opens = 1;
    runUntil(0.01);
    host({0xA0, 0x86, 0x0D});
    runUntil(0.02);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(
        log.back().find(
            "host message 1 (recorded at 0.000010 s) differs: recorded a0 86 0c, the host sent a0 86 0d"),
        std::string::npos)
        << log.back();
    // The host never sends the second message: the replay waits 5 s, then goes on.
    EXPECT_EQ(runUntil(4.9).size(), 0u);
    EXPECT_EQ(runUntil(5.1).size(), 1u);
    EXPECT_TRUE(model->done());
    EXPECT_NE(log.back().find("1 of 2 host messages received, 1 differ"), std::string::npos) << log.back();
}

}  // namespace
}  // namespace kxsim
