// Arbitrary bytes from a tilde-framed bike, fed as the reader feeds them, with
// every completed frame consumed by the host's decoder.
#include <cstddef>
#include <cstdint>

#include "KXPlugin.h"
#include "plugin/plugin_state.h"
#include "protocols/tilde_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    static BikeState state{};
    tildeLink = 1;
    expectedLength = 22;
    recordLength.store(0);
    for (std::size_t i = 0; i < size; ++i) {
        receiveTildeByte(data[i]);
        if (recordLength.load() == expectedLength) {
            decodeTildeFrame(state);
            recordLength.store(0);
        }
        if (recordLength.load() > expectedLength || recordLength.load() < 0) __builtin_trap();
    }
    return 0;
}
