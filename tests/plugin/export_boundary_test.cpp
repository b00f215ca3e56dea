// No C++ exception leaves an export: a failure below one is reported in one
// line and changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "link/connection.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_update.h"
#include "support/diagnostics_capture.h"
#include "support/fake_port_system.h"

// The thread sanitizer's runtime defines the allocation functions itself: in
// that build the allocator cannot be replaced, and the test that needs it is
// skipped (the plain and address-sanitizer builds run it).
#if defined(__SANITIZE_THREAD__)
#define KX_REPLACED_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX_REPLACED_ALLOCATOR 0
#endif
#endif
#ifndef KX_REPLACED_ALLOCATOR
#define KX_REPLACED_ALLOCATOR 1
#endif

namespace {
std::atomic<bool> failNextAllocation{false};
std::atomic<std::size_t> sparedSize{0};
}  // namespace

#if KX_REPLACED_ALLOCATOR
#if defined(__GNUC__) && !defined(__clang__)
// The replacement pairs malloc with free; GCC judges only the names.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// This test program's allocator can be told to fail its next allocation,
// except one of a given size (so that a chosen earlier allocation succeeds).
void* operator new(std::size_t size) {
    if (failNextAllocation.load(std::memory_order_relaxed) &&
        size != sparedSize.load(std::memory_order_relaxed) && failNextAllocation.exchange(false))
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

using namespace kx;
using namespace kx::test;

namespace {

class ExportBoundaryTest : public ::testing::Test {
protected:
    UpdateState& update = bikeUpdate();
    void SetUp() override { KXInit(); }
    void TearDown() override {
        failNextAllocation = false;
        KXCloseBike();
        KXInit();
    }
    ScopedFakePorts ports;  // outlives TearDown's close, which stops the reader
    DiagnosticsCapture diagnostics;
};

TEST_F(ExportBoundaryTest, ConnectBikeWhoseDeviceListCannotBeAllocated) {
    ports->devices = {device("COM4", "USB Serial Port")};
    ports->deviceSetThrows = true;
    BikeState state;
    std::memset(&state, 0x5A, sizeof state);
    BikeState before;
    std::memcpy(&before, &state, sizeof state);
    diagnostics.clear();

    EXPECT_NO_THROW(KXConnectBike(&state, nullptr, 1, 1, 1));
    EXPECT_EQ(diagnostics.text(), "Connect bike\nKXConnectBike failed: std::bad_alloc\n");
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
    EXPECT_EQ(recordHandOver().expectedLength.load(), 0);
    EXPECT_EQ(ports->openPorts(), 0);

    // Nothing is left half done: the next call connects.
    ports->deviceSetThrows = false;
    KXConnectBike(&state, nullptr, 1, 1, 1);
    EXPECT_EQ(state.linkKind, TildeSerial);
}

TEST_F(ExportBoundaryTest, ReprogramBikeWhoseImageListCannotGrow) {
    if (!KX_REPLACED_ALLOCATOR) GTEST_SKIP() << "the allocator is the sanitizer's";
    const std::string path = ::testing::TempDir() + "kx_boundary_image.bin";
    constexpr std::size_t kImageSize = 777;  // spared: the image's own buffer is allocated
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string bytes(kImageSize, '\x5A');
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    sparedSize = kImageSize;
    // Only a wireless connection takes images.
    resetLinkKind();
    recordHandOver().expectedLength.store(1);

    // The list grows only now and then: load until a load needs it to.
    bool failed = false;
    for (int attempt = 0; attempt < 40 && !failed; ++attempt) {
        update.updatePending.store(0);
        connectedBike().bikeReady.store(1);
        update.firmwareImage.store(nullptr);
        update.firmwareImageSize.store(0);
        diagnostics.clear();
        failNextAllocation = true;
        EXPECT_NO_THROW(KXReprogramBike(path.c_str()));
        const bool stillArmed = failNextAllocation.exchange(false);
        failed = !stillArmed;
        if (!failed) continue;
        EXPECT_EQ(diagnostics.text(), "Firmware not loaded: no memory for " + path + "\n");
        EXPECT_EQ(update.updatePending.load(), 0);
        EXPECT_EQ(connectedBike().bikeReady.load(), 1);
        EXPECT_EQ(update.firmwareImage.load(), nullptr);
        EXPECT_EQ(update.firmwareImageSize.load(), 0);
    }
    EXPECT_TRUE(failed);
    recordHandOver().expectedLength.store(0);
    std::remove(path.c_str());
}

}  // namespace
