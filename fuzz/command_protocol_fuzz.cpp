// Arbitrary bytes from the 0xA0 bike through the reader's byte path: the
// parser, its hand-over and the 8-byte record decoder behind it. The first byte picks whether a port is open,
// so the 0x85 answer path runs too (into a port that swallows everything).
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
#include "ride/sensor_decoding.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The refused hand-overs print a line each; unless asked for, they would
    // flood the log and slow the run.
    if (!std::getenv("KX_FUZZ_DIAGNOSTICS")) std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    static kxfuzz::SwallowingPorts nullPorts(3);
    static BikeState state{};
    static RideState ride;
    if (size == 0) return 0;
    setPortSystem(&nullPorts);
    if (data[0] & 1)
        adoptBikePort(PortHandle{1});
    else
        forgetBikePort();
    setUpLink(state, CommandSerial, nullptr, 0, 0, 0);
    if (!(data[0] & 2))
        recordHandOver().expectedLength.store(22);  // a wrong length must be refused, not overrun
    for (std::size_t i = 1; i < size;) {
        i += handOnBytes(data + i, static_cast<std::uint32_t>(size - i));
        while (const PassedRecord* r = oldestPassedRecord()) {
            decodeSensorRecord(ride, connectedBike(), state, static_cast<float>(i) * 0.01f, r->bytes);
            takePassedRecord();
        }
        if (recordHandOver().recordLength.load() > recordHandOver().expectedLength.load()) __builtin_trap();
    }
    forgetBikePort();
    setPortSystem(nullptr);
    return 0;
}
