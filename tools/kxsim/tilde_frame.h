#pragma once
// The 22-byte frame of the tilde bike: 0x7E, two bytes outside the checksum,
// sixteen filler bytes, the button byte (active low), the counter byte and the
// checksum (255 minus the 8-bit sum of bytes 3 to 20).
#include <array>
#include <cstdint>

namespace kxsim {

inline constexpr std::size_t kTildeFrameLength = 22;
using TildeFrame = std::array<std::uint8_t, kTildeFrameLength>;

struct TildeFrameFields {
    std::uint16_t sequence = 0;  // fills bytes 1-2 and varies the filler bytes
    std::uint8_t counter = 0;    // 7-bit crank counter, eighths of a revolution
    bool button0 = false;
    bool button5 = false;
    bool spareBit = false;  // bit 5 of the counter byte, not part of the counter
};

TildeFrame encodeTildeFrame(const TildeFrameFields& fields);

// The checksum byte the frame's bytes 3 to 20 call for.
std::uint8_t tildeChecksum(const TildeFrame& frame);

}  // namespace kxsim
