// Arbitrary bytes from the BLE dongle: the BGAPI receiver with every handler,
// the BLE link and the firmware update behind it, fed the way the reader feeds
// them (the reader's byte path in blocks: a link restart that drops the rest
// of a block after a protocol error, no byte while a record waits) and with the
// host's frame work between blocks. The link is set up as KXConnectBike sets
// up the dongle's. Commands go to a port that swallows them.
//
// Byte 0 sets the scene: bits 0-2 which services the scan accepts (all three:
// every standard fitness device and a strap too), bit 3 a
// wanted bike address, bits 4-5 the host time per frame (to reach the poll and
// bring-up limits), bits 6-7 the block size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "KXPlugin.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "fuzz/swallowing_ports.h"
#include "link/byte_path.h"
#include "link/connection.h"
#include "protocols/firmware_images.h"
#include "protocols/firmware_update.h"
#include "ride/crank_speed.h"

namespace {

// Small images for every built-in slot, one of them longer than a page of
// blocks, so that identified bikes start updates.
std::uint8_t imageBytes[2100];
const kx::BuiltInFirmware testFirmware = {
    {{imageBytes, 2100}, {imageBytes, 17}, {imageBytes, 48}, {imageBytes, 1}},
    {1, 2, 3, 4, 5, 6, 7},
};

constexpr std::size_t kBlockSizes[4] = {64, 1, 7, 23};
constexpr float kFrameTimes[4] = {0.011f, 0.5f, 16.0f, 901.0f};
constexpr BikeAddress kWanted = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};

void checkInvariants() {
    const std::int32_t expected = kx::recordHandOver().expectedLength.load();
    const std::int32_t length = kx::recordHandOver().recordLength.load();
    if (expected != 1 && expected != 3 && expected != 8) __builtin_trap();
    if (length != 0 && length != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library's diagnostics, unless asked for while looking at an input.
    if (!std::getenv("KX_FUZZ_DIAGNOSTICS")) std::freopen("/dev/null", "w", stdout);
    for (std::size_t i = 0; i < sizeof imageBytes; ++i) imageBytes[i] = static_cast<std::uint8_t>(i * 7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    static kxfuzz::SwallowingPorts swallowingPorts;
    if (size == 0) return 0;
    const std::uint8_t scene = data[0];
    const std::size_t blockSize = kBlockSizes[scene >> 6];
    const float frameTime = kFrameTimes[(scene >> 4) & 3];

    setPortSystem(&swallowingPorts);
    KXInit();
    UpdateState& update = bikeUpdate();
    update.builtInFirmware.store(&testFirmware);
    adoptBikePort(PortHandle{1});  // as discovery leaves the dongle's port
    // What KXConnectBike does for the dongle, without starting a reader.
    BikeState state{};
    if ((scene & 7) == 7)
        KXAcceptDevices(KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_CYCLING_POWER | KX_PROFILE_SPEED_CADENCE |
                        KX_PROFILE_HEART_RATE);
    setUpLink(state, BleDongle, (scene & 8) ? &kWanted : nullptr, scene & 1, (scene >> 1) & 1,
              (scene >> 2) & 1);

    float t = 0.0f;
    std::size_t at = 1;
    while (at < size) {
        const std::size_t end = at + blockSize < size ? at + blockSize : size;
        while (at < end) {
            const std::uint32_t taken = handOnBytes(data + at, static_cast<std::uint32_t>(end - at));
            at += taken;
            checkInvariants();
            if (taken == 0) {
                // The records fill the ring: the host takes them, which makes room.
                KXUpdateBike(&state, t += frameTime);
                if (!passCompleteRecord(counterMemoryRestarts()))
                    __builtin_trap();  // the reader would wait forever
            }
        }
        // A game asking a machine for its grade and reading what it reports.
        KXSetGrade(static_cast<float>(at % 21) - 10.0f);
        KXUpdateBike(&state, t += frameTime);
        FitnessData fitness;
        KXGetFitnessData(&fitness);
        checkInvariants();
    }
    KXCloseBike();
    update.builtInFirmware.store(&configuredFirmware);
    setPortSystem(nullptr);
    return 0;
}
