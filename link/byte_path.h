#pragma once
// The one path of received bytes into the active link's receiver, used by the
// reader thread and by everything that stands in for it.
#include <cstdint>

namespace kx {

// Hands bytes[0..count) to the active link's receiver one at a time, passing
// each complete record on to the host, while the host has room for records
// and no suspension is asked for. After a BGAPI
// framing error the rest of the bytes are dropped and the wireless link
// restarts with the last bike. Returns how many bytes were taken (handed on
// or dropped); the others are for a later call.
std::uint32_t handOnBytes(const std::uint8_t* bytes, std::uint32_t count);

}  // namespace kx
