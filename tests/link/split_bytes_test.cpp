// A port delivers a byte stream in whatever pieces it likes. For each link
// kind, one stream handed to the reader whole, split in two at every position,
// and one byte per read must give the same records, in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "protocols/ble_scan_filter.h"
#include "protocols/connected_bike.h"
#include "support/diagnostics_capture.h"
#include "support/fake_port_system.h"

using namespace kx;
using namespace kx::test;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- tilde bike ----

Bytes tildeFrame(std::uint8_t counter, std::uint8_t buttons) {
    Bytes f(22, 0);
    f[0] = 0x7E;
    f[5] = 0x7E;  // data, not a start
    f[19] = buttons;
    f[20] = static_cast<std::uint8_t>((counter & 0x1F) | ((counter & 0x60) << 1));
    unsigned sum = 0;
    for (int i = 3; i <= 20; ++i) sum += f[i];
    f[21] = static_cast<std::uint8_t>(255 - (sum & 0xFF));
    return f;
}

Bytes tildeStream() {
    Bytes badChecksum = tildeFrame(50, 0xFF);
    badChecksum[21] ^= 0x01;
    return Bytes{0x01, 0x02, 0x7F} + tildeFrame(3, 0xFF) + badChecksum + tildeFrame(4, 0xE7) + Bytes{0x00} +
           tildeFrame(127, 0xEF);
}

// ---- 0xA0 bike ----

Bytes commandStream() {
    Bytes lfid = {0xA0, 0x89};
    for (int i = 1; i <= 22; ++i) lfid.push_back(static_cast<std::uint8_t>(i));
    // The parser keeps its record image across connections: the stream first
    // sets every byte that it changes later.
    const Bytes known = {0xA0, 0x80, 0x1F, 0x1F, 0xA0, 0x81, 0x00, 0xA0, 0x82, 0x00, 0x00};
    return known + Bytes{0x00, 0xA0, 0x80, 0x10, 0x10, 0xA0, 0x81, 0x05, 0xA0, 0x8A, 0x3C} + lfid +
           Bytes{0xA0, 0x83, 0xA0, 0x84, 0xA0, 0x81, 0x07, 0xA0,
                 0x8B, 0xA0, 0x82, 0x34, 0x12, 0xA0, 0x81, 0x09};
}

// ---- BLE dongle ----

Bytes bgapi(std::uint8_t kind, std::uint8_t cls, std::uint8_t id, const Bytes& payload) {
    return Bytes{kind, static_cast<std::uint8_t>(payload.size()), cls, id} + payload;
}
Bytes u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes array(const Bytes& b) { return Bytes{static_cast<std::uint8_t>(b.size())} + b; }
Bytes attributeValue(std::uint16_t handle, const Bytes& value) {
    return bgapi(0x80, 4, 5, Bytes{0} + u16(handle) + Bytes{1} + array(value));
}
Bytes procedureCompleted(std::uint16_t handle) { return bgapi(0x80, 4, 1, Bytes{0} + u16(0) + u16(handle)); }

Bytes bleStream() {
    const Bytes bike = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    const Bytes advertising = Bytes{0x02, 0x01, 0x06, 0x11, 0x07} + Bytes(serviceUuidA, serviceUuidA + 16);
    Bytes s =
        bgapi(0, 3, 0, {0, 0, 0}) + bgapi(0, 6, 4, {0, 0}) + bgapi(0, 6, 1, {0, 0}) + bgapi(0, 7, 1, {0, 0}) +
        bgapi(0, 6, 7, {0, 0}) +
        bgapi(0x80, 6, 0, Bytes{0xC4, 0} + bike + Bytes{0, 0xFF} + array(advertising)) +
        bgapi(0x80, 3, 0, Bytes{0, 0x05} + bike + Bytes{0} + u16(40) + u16(256) + u16(0) + Bytes{0xFF}) +
        procedureCompleted(25) + bgapi(0, 4, 4, {0, 0, 0}) + attributeValue(21, {1, 7}) +
        procedureCompleted(32) + bgapi(0, 4, 4, {0, 0, 0});
    for (std::uint8_t i = 0; i < 4; ++i)
        s = s + attributeValue(
                    24, {static_cast<std::uint8_t>(60 + i), 0xFF, 0xFF, static_cast<std::uint8_t>(8 * i),
                         0x12, 0x03, 0x45, static_cast<std::uint8_t>(i << 4)});
    Bytes lfidAnswer = {0, 0, 0x3B};
    for (int i = 1; i <= 22; ++i) lfidAnswer.push_back(static_cast<std::uint8_t>(i));
    return s + attributeValue(31, lfidAnswer) + attributeValue(24, {0, 0xFE, 0xFF, 40, 0, 0, 0, 0});
}

struct LinkCase {
    const char* name;
    const char* description;
    Bytes (*stream)();
    std::size_t records;   // what the stream holds
    std::size_t settling;  // leading records that still show what an earlier connection left
};

const LinkCase kLinks[] = {
    {"Tilde", "USB Serial Port", tildeStream, 3, 0},
    // 0x80, 0x81, 0x82, then 0x80, 0x81, 0x8A, the beat and its clearing, 0x82, 0x81.
    {"Command", "Prolific USB-to-Serial Comm Port", commandStream, 10, 3},
    {"Ble", "Bluegiga Bluetooth Low Energy", bleStream, 5, 0},
};

template <class Predicate>
bool eventually(Predicate p, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

class SplitBytesTest : public ::testing::TestWithParam<LinkCase> {
protected:
    void TearDown() override {
        KXCloseBike();
        KXInit();
    }

    // Connects, hands the stream to the port in `pieces` (each taken by a
    // read of its own), and returns the records as the host saw them.
    std::vector<Bytes> recordsFrom(const std::vector<Bytes>& pieces) {
        KXCloseBike();
        KXInit();
        ports->devices = {device("COM4", GetParam().description)};
        BikeState state{};
        KXConnectBike(&state, nullptr, 1, 1, 1);
        EXPECT_GT(state.linkKind, 0);
        std::vector<Bytes> records;
        // As the host's side of the hand-over: every record passed on, in order.
        auto takeRecords = [&] {
            while (const PassedRecord* r = oldestPassedRecord()) {
                records.emplace_back(r->bytes, r->bytes + r->length);
                takePassedRecord();
            }
        };
        for (const Bytes& piece : pieces) {
            ports->feed(piece);
            EXPECT_TRUE(eventually([&] {
                takeRecords();
                return ports->pending() == 0;
            }));
        }
        eventually([&] {
            takeRecords();
            return records.size() >= GetParam().records;
        });
        // Nothing more may come out of the same bytes.
        for (int i = 0; i < 20; ++i) takeRecords();
        KXCloseBike();
        const std::size_t settled = std::min(records.size(), GetParam().settling);
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(settled));
        return records;
    }

    ScopedFakePorts ports;
    DiagnosticsCapture quiet;
};

TEST_P(SplitBytesTest, EverySplitGivesTheRecordsOfTheWholeStream) {
    const Bytes stream = GetParam().stream();
    const std::vector<Bytes> whole = recordsFrom({stream});
    ASSERT_EQ(whole.size(), GetParam().records - GetParam().settling);

    for (std::size_t at = 1; at < stream.size(); ++at) {
        const Bytes first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
        const Bytes rest(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
        ASSERT_EQ(recordsFrom({first, rest}), whole) << "split after byte " << at;
    }

    std::vector<Bytes> single;
    for (std::uint8_t b : stream) single.push_back({b});
    EXPECT_EQ(recordsFrom(single), whole) << "one byte per read";
}

INSTANTIATE_TEST_SUITE_P(EachLink, SplitBytesTest, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
