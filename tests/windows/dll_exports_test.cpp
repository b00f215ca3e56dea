// The DLL as a host sees it: loaded by path, every export found by its plain
// name, and the records written where the header puts their fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "windows/support/plugin_library.h"
#include "windows/support/registered_ports.h"

namespace {

using kx::wintest::PluginLibrary;

// What a host compiled from the header alone sees.
static_assert(sizeof(BikeState) == 64 && offsetof(BikeState, linkKind) == 32 &&
              offsetof(BikeState, button0) == 44 && offsetof(BikeState, connected) == 54 &&
              offsetof(BikeState, identity) == 55);
static_assert(sizeof(LfidRecord) == 22 && offsetof(LfidRecord, word) == 16 &&
              offsetof(LfidRecord, halfWord) == 20);
static_assert(sizeof(BikeAddress) == 6);

constexpr std::uint8_t kGuard = 0xCD;

// A record with guard bytes behind it, all set to kGuard.
template <class Record>
struct Guarded {
    Guarded() { std::memset(this, kGuard, sizeof *this); }
    Record record;
    std::uint8_t guard[16];
    bool guardIntact() const {
        for (std::uint8_t b : guard)
            if (b != kGuard) return false;
        return true;
    }
};

template <class T>
T fieldAt(const void* record, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + offset, sizeof value);
    return value;
}

class Dll : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll.loaded()) << "LoadLibraryA failed with " << dll.loadError();
        dll.init();
    }
    PluginLibrary dll;
};

TEST_F(Dll, EveryExportResolvesByItsPlainName) {
    EXPECT_EQ(dll.missingExports(), std::vector<std::string>{});
    EXPECT_EQ(dll.find("openBikePort"), nullptr);
    EXPECT_EQ(dll.find("_KXInit@0"), nullptr);
}

TEST_F(Dll, ConnectWithoutABikeWritesTheResetValuesAtTheHeadersOffsets) {
    kx::wintest::RegisteredPorts none({});
    Guarded<BikeState> state;
    dll.connectBike(&state.record, nullptr, 1, 1, 1);
    const void* s = &state.record;
    EXPECT_EQ(fieldAt<float>(s, 0), 0.0f);        // recordTime
    EXPECT_EQ(fieldAt<float>(s, 12), -1.0f);      // voltage
    EXPECT_EQ(fieldAt<float>(s, 16), 0.0f);       // speed
    EXPECT_EQ(fieldAt<float>(s, 20), 0.0f);       // updateProgress
    EXPECT_EQ(fieldAt<std::int32_t>(s, 24), 0);   // crankCount
    EXPECT_EQ(fieldAt<std::int32_t>(s, 28), -1);  // analogInput
    EXPECT_EQ(fieldAt<std::int32_t>(s, 32), NotFound);
    EXPECT_EQ(fieldAt<std::int32_t>(s, 36), -1);  // hardwareType
    EXPECT_EQ(fieldAt<std::int32_t>(s, 40), -1);  // firmwareVersion
    for (std::size_t i = 44; i < 61; ++i) EXPECT_EQ(fieldAt<std::uint8_t>(s, i), 0) << "byte " << i;
    EXPECT_TRUE(state.guardIntact());
}

TEST_F(Dll, LfidIsTwentyTwoZeroBytesAtAStableAddress) {
    const LfidRecord* lfid = dll.getLfid();
    ASSERT_NE(lfid, nullptr);
    const std::uint8_t zeros[22] = {};
    EXPECT_EQ(std::memcmp(lfid, zeros, sizeof zeros), 0);
    dll.init();
    EXPECT_EQ(dll.getLfid(), lfid);
}

TEST_F(Dll, MotionUpdateWritesTheWholeOutputAndNothingBehindIt) {
    MotionInput input{};
    input.deltaTime = 1.0f / 90.0f;
    input.worldScale = 1.0f;
    input.speedFactor = 1.0f;
    input.maxSpeed = 10.0f;
    input.pedalSpeed = 3.0f;
    input.surfaceMode = 1;
    Guarded<MotionOutput> output;
    dll.updateMotion(&input, &output.record);
    EXPECT_NE(output.record.lifted, kGuard);  // the last field is written too
    EXPECT_TRUE(output.guardIntact());
}

// The pin that keeps the library mapped is taken only when a reader starts
// (the rides show it); without one, FreeLibrary unloads it as usual.
TEST(DllUnload, WithoutAReaderFreeLibraryUnloadsTheLibrary) {
    {
        PluginLibrary dll;
        ASSERT_TRUE(dll.loaded());
        dll.init();
        kx::wintest::RegisteredPorts none({});
        BikeState state{};
        dll.connectBike(&state, nullptr, 1, 1, 1);
        EXPECT_EQ(state.linkKind, NotFound);
    }
    EXPECT_EQ(GetModuleHandleA("KXPlugin.dll"), nullptr);
}

TEST_F(Dll, TextResultsComeBackAcrossTheBoundary) {
    EXPECT_STREQ(dll.senderString(0x00, 0x1F, 0xA0, 0xFF, 0x09, 0x10), "001FA0FF0910");
}

}  // namespace
