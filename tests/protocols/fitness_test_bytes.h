#pragma once
// Feeds a fitness decoder a copy of the bytes in an allocation of exactly
// their size, so that any read past the end is a sanitizer's fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "protocols/ble_test_wire.h"
#include "protocols/fitness_bytes.h"

namespace kx::test {

template <class Out>
FitnessDecode decodeExact(FitnessDecode (*decoder)(const std::uint8_t*, std::size_t, Out&),
                          const Bytes& bytes, Out& out) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return decoder(copy.get(), bytes.size(), out);
}

inline Bytes prefix(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + length);
}

}  // namespace kx::test
