#pragma once
// The wired bike that streams 22-byte frames opened by '~' (0x7E).
#include <cstdint>

#include "KXPlugin.h"
#include "core/sensor_record.h"

namespace kx {

// Reader thread: one received byte, while recordLength < expectedLength.
void receiveTildeByte(std::uint8_t b);

// Host thread: buttons and crank counter of a complete frame.
void decodeTildeFrame(BikeState& s, const std::uint8_t* frame = recordHandOver().sensorRecord);

}  // namespace kx
