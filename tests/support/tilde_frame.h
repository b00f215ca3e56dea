#pragma once
// Builds the 22-byte frames of the tilde-framed wired bike for tests.
#include <cstdint>
#include <vector>

namespace kx::test {

// A valid frame with the 7-bit crank `counter` and button byte 19 `buttons`
// (active low: 0xFF is no button pressed).
inline std::vector<std::uint8_t> tildeFrame(std::uint8_t counter, std::uint8_t buttons = 0xFF) {
    std::vector<std::uint8_t> f(22, 0);
    f[0] = 0x7E;
    f[19] = buttons;
    f[20] = static_cast<std::uint8_t>((counter & 0x1F) | ((counter & 0x60) << 1));
    std::uint8_t sum = 0;
    for (int i = 3; i <= 20; ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    f[21] = static_cast<std::uint8_t>(255 - sum);
    return f;
}

}  // namespace kx::test
