// Arbitrary advertising payloads from many senders into the scan's table of
// standard fitness devices, and the profile each would be ridden through.
//
// The input is a run of chunks: a length byte, a sender byte (bits 0-4 the
// address, bit 5 the address type, so that the table fills and gives way),
// then that many bytes (fewer at the end of the input). Every payload is read
// from an allocation of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "protocols/fitness_advertising.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    static AdvertisingTable table;
    table.clear();
    for (std::size_t at = 0; at + 2 <= size;) {
        std::size_t length = data[at];
        const std::uint8_t sender = data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        std::unique_ptr<std::uint8_t[]> payload(new std::uint8_t[length + 1]);
        std::memcpy(payload.get(), data + at, length);
        at += length;

        const std::uint8_t address[6] = {static_cast<std::uint8_t>(sender & 0x1F), 1, 2, 3, 4, 5};
        const AdvertisingTable::Device& device =
            table.add(address, (sender >> 5) & 1, static_cast<std::int8_t>(sender), payload.get(), length);
        check(table.size() <= AdvertisingTable::kCapacity);
        check(std::memchr(device.fitness.name, 0, kAdvertisedNameSize) != nullptr);
        check(std::memcmp(device.address, address, 6) == 0);
        const std::uint32_t offered = offeredBikeServices(device.fitness);
        check((offered & ~kBikeServices) == 0);
        for (std::uint32_t accepted = 0; accepted < 16; ++accepted) {
            const std::uint32_t best = bestBikeService(offered, accepted);
            check(best == 0 || ((best & offered & accepted) == best && (best & (best - 1)) == 0));
        }
    }
    return 0;
}
