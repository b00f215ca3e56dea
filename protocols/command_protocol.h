#pragma once
// The wired bike that speaks short messages opened by 0xA0.
#include <cstdint>

namespace kx {

// Reader thread: one received byte, while recordLength < expectedLength.
void receiveCommandByte(std::uint8_t b);

// Copies the record image into sensorRecord and completes it.
void postCommandRecord();

}  // namespace kx
