#include "tools/kxsim/tilde_frame.h"

namespace kxsim {

namespace {

constexpr std::uint8_t kFrameStart = 0x7E;
constexpr std::size_t kButtonByte = 19;
constexpr std::size_t kCounterByte = 20;
constexpr std::size_t kChecksumByte = 21;
constexpr std::uint8_t kButton0Bit = 0x10;
constexpr std::uint8_t kButton5Bit = 0x08;
constexpr std::uint8_t kSpareCounterBit = 0x20;

}  // namespace

std::uint8_t tildeChecksum(const TildeFrame& frame) {
    unsigned sum = 0;
    for (std::size_t i = 3; i < kChecksumByte; ++i) sum += frame[i];
    return static_cast<std::uint8_t>(255 - (sum & 0xFF));
}

TildeFrame encodeTildeFrame(const TildeFrameFields& fields) {
    TildeFrame frame{};
    frame[0] = kFrameStart;
    frame[1] = static_cast<std::uint8_t>(fields.sequence & 0xFF);
    frame[2] = static_cast<std::uint8_t>(fields.sequence >> 8);
    // Filler below 0x40: never a start byte, so a receiver that lost step
    // finds the next frame instead of a fixed false start in every frame.
    for (std::size_t i = 3; i < kButtonByte; ++i)
        frame[i] = static_cast<std::uint8_t>((fields.sequence + i) & 0x3F);
    std::uint8_t buttons = 0xFF;
    if (fields.button0) buttons = static_cast<std::uint8_t>(buttons & ~kButton0Bit);
    if (fields.button5) buttons = static_cast<std::uint8_t>(buttons & ~kButton5Bit);
    frame[kButtonByte] = buttons;
    // Counter bits 0-4 stay in place, bits 5-6 move up to bits 6-7.
    const std::uint8_t counter = fields.counter & 0x7F;
    frame[kCounterByte] = static_cast<std::uint8_t>(((counter & 0x60) << 1) | (counter & 0x1F) |
                                                    (fields.spareBit ? kSpareCounterBit : 0));
    frame[kChecksumByte] = tildeChecksum(frame);
    return frame;
}

}  // namespace kxsim
