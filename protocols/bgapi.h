#pragma once
// Host side of the BLE dongle's BGAPI serial protocol (version 1).
#include <cstdint>

namespace kx {

// Reader thread: one received byte; false when a protocol error was detected.
bool bgapiReceiveByte(std::uint8_t b);

}  // namespace kx
