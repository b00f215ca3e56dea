// The capture's file as the library writes it: the records in the order the
// hooks made them, written out while the ride goes on, and the two ways a
// capture ends early without touching the ride.
#include "core/capture.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics_capture.h"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// As the game would set it: on Windows in the process environment, which is
// where the library looks.
void setCaptureVariable(const char* value) {
#if defined(_WIN32)
    SetEnvironmentVariableA("KX_CAPTURE", value);
#else
    if (value != nullptr)
        setenv("KX_CAPTURE", value, 1);
    else
        unsetenv("KX_CAPTURE");
#endif
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Record {
    std::uint8_t kind;
    std::uint64_t delta;
    Bytes payload;
};

std::vector<Record> readRecords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Record> records;
    if (file.size() < 8 ||
        Bytes(file.begin(), file.begin() + 8) != Bytes{'K', 'X', 'C', 'A', 'P', 0x1A, 1, 0})
        return records;
    std::size_t at = 8;
    const auto varint = [&] {
        std::uint64_t v = 0;
        for (int shift = 0; at < file.size(); shift += 7) {
            const std::uint8_t b = file[at++];
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return v;
    };
    while (at < file.size()) {
        Record r;
        r.kind = file[at++];
        r.delta = varint();
        const std::uint64_t length = varint();
        r.payload.assign(
            file.begin() + static_cast<std::ptrdiff_t>(at),
            file.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(file.size(), at + length)));
        at += length;
        records.push_back(std::move(r));
    }
    return records;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override { setCaptureVariable(path.c_str()); }
    void TearDown() override {
        setCaptureVariable(nullptr);
        std::filesystem::remove(path);
    }
    // A connect that finds a bike of `kind`, its port opened inside it.
    void connect(std::int32_t kind = CommandSerial) {
        BikeState state{};
        const BikeAddress wanted = {{1, 2, 3, 4, 5, 6}};
        CaptureConnectScope scope(&state, &wanted, 1, 0, 1);
        capturePortOpened("\\\\.\\COM7", "Prolific USB-to-Serial Comm Port", kind);
        state.linkKind = kind;
    }
    void close() { CaptureCloseScope scope; }

    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("kx-capture-unit-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
            .string();
};

TEST_F(Capture, RecordsEachHookInOrderAndAppendsALaterConnection) {
    connect();
    ASSERT_TRUE(captureRunning());
    const std::uint8_t block[] = {0xA0, 0x8A, 0x5A};
    captureDeviceBytes(block, sizeof block);
    captureMarker(CaptureMarker::Resistance, 12);
    const std::uint8_t header[] = {0x00, 0x02, 0x04, 0x05};
    const std::uint8_t payload[] = {0x11, 0x22};
    captureHostMessage(header, 4, payload, 2);  // one BGAPI message, one record
    captureMarkerText(CaptureMarker::Reprogram, "image.bin");
    close();
    EXPECT_FALSE(captureRunning());
    connect();
    captureMarker(CaptureMarker::Background, 1);
    close();

    const std::vector<Record> r = readRecords(path);
    const std::vector<std::pair<std::uint8_t, Bytes>> expected = {
        {4, {1, 1, 0, 1, 1, 2, 3, 4, 5, 6}},
        {1, Bytes{3, 7} + Bytes{'\\', '\\', '.', '\\', 'C', 'O', 'M', '7'}},
        {2, {0xA0, 0x8A, 0x5A}},
        {4, {4, 12}},
        {3, {0x00, 0x02, 0x04, 0x05, 0x11, 0x22}},
        {4, Bytes{6} + Bytes{'i', 'm', 'a', 'g', 'e', '.', 'b', 'i', 'n'}},
        {4, {2}},
        {4, {1, 1, 0, 1, 1, 2, 3, 4, 5, 6}},
        {1, {}},
        {4, {3, 1}},
        {4, {2}},
    };
    ASSERT_EQ(r.size(), expected.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].kind, expected[i].first);
        if (r[i].kind == 1) {
            ASSERT_GE(r[i].payload.size(), 10u);
            EXPECT_EQ(r[i].payload[0], CommandSerial);
            EXPECT_EQ(std::string(r[i].payload.begin() + 10, r[i].payload.end()),
                      "Prolific USB-to-Serial Comm Port");
        } else {
            EXPECT_EQ(r[i].payload, expected[i].second);
        }
    }
}

TEST_F(Capture, IsOnDiskWithinASecondWhileTheRideGoesOn) {
    connect();
    const std::uint8_t block[] = {0x7E, 0x00};
    captureDeviceBytes(block, sizeof block);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (readRecords(path).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readRecords(path).size(), 3u);  // connect, port, block: written without a close
    close();
}

TEST_F(Capture, AConnectThatFindsNoBikeEndsTheCapture) {
    connect(NotFound);
    EXPECT_FALSE(captureRunning());
}

TEST_F(Capture, AFileThatCannotBeOpenedIsOneLineAndNoCapture) {
    setCaptureVariable("/nonexistent-dir/ride.kxcap");
    test::DiagnosticsCapture diagnostics;
    connect();
    EXPECT_FALSE(captureRunning());
    EXPECT_EQ(diagnostics.text(), "Capture: cannot open /nonexistent-dir/ride.kxcap\n");
    const std::uint8_t block[] = {1, 2, 3};
    captureDeviceBytes(block, sizeof block);  // nothing to do, nothing goes wrong
    close();
}

TEST_F(Capture, SetToNothingIsNoCaptureAndNoLine) {
    connect();
    ASSERT_TRUE(captureRunning());
    setCaptureVariable("");  // a capture under way ends at the next connection too
    test::DiagnosticsCapture diagnostics;
    connect();
    EXPECT_FALSE(captureRunning());
    EXPECT_EQ(diagnostics.text(), "");
    close();
}

TEST_F(Capture, StopsAtTheSizeLimitWithOneLineAndANote) {
    setCaptureSizeLimit(2);  // 64 MiB the same way, only slower
    test::DiagnosticsCapture diagnostics;
    connect();
    std::uint8_t block[64] = {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (diagnostics.text().find("limit") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 1000; ++i) captureDeviceBytes(block, sizeof block);
        std::this_thread::yield();
    }
    for (int i = 0; i < 1000; ++i) captureDeviceBytes(block, sizeof block);
    close();
    EXPECT_EQ(diagnostics.text(), "Capture: 2 MiB limit reached, capture ended\n");
    EXPECT_LE(std::filesystem::file_size(path), 2u << 20);
    EXPECT_GT(std::filesystem::file_size(path), 1u << 20);
    const std::vector<Record> r = readRecords(path);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().kind, 5);
    EXPECT_EQ(std::string(r.back().payload.begin(), r.back().payload.end()),
              "capture limit of 2 MiB reached");
    // A connection after that does not grow the file.
    connect();
    EXPECT_FALSE(captureRunning());
    setCaptureSizeLimit(0);
}

}  // namespace
}  // namespace kx
