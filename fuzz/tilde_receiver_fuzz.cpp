// Arbitrary bytes from a tilde-framed bike through the reader's byte path, with
// every frame passed on consumed by the host's decoder.
#include <cstddef>
#include <cstdint>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "link/byte_path.h"
#include "link/connection.h"
#include "protocols/tilde_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    static BikeState state{};
    setUpLink(state, TildeSerial, nullptr, 0, 0, 0);
    for (std::size_t i = 0; i < size;) {
        i += handOnBytes(data + i, static_cast<std::uint32_t>(size - i));
        while (const PassedRecord* r = oldestPassedRecord()) {
            decodeTildeFrame(state, r->bytes);
            takePassedRecord();
        }
        if (recordHandOver().recordLength.load() > recordHandOver().expectedLength.load() ||
            recordHandOver().recordLength.load() < 0)
            __builtin_trap();
    }
    return 0;
}
