#pragma once
// Which advertisements the scan accepts: those listing a 128-bit service UUID
// of an accepted bike service.
#include <cstdint>

#include "core/shared.h"

namespace kx {

// The three bike services as advertised (least significant byte first).
extern const std::uint8_t serviceUuidA[16];
extern const std::uint8_t serviceUuidB[16];
extern const std::uint8_t serviceUuidC[16];

// Which services the scan accepts: the last three arguments of KXConnectBike.
extern Shared<std::uint8_t> acceptServiceA;
extern Shared<std::uint8_t> acceptServiceB;
extern Shared<std::uint8_t> acceptServiceC;

// KXInit: no service accepted.
void resetAcceptedServices();

// Walks the advertising data's structures; true at the first listed UUID of a
// service whose accept flag is set. Reads nothing outside `data[0..length)`.
bool advertisesAcceptedService(const std::uint8_t* data, std::uint32_t length);

}  // namespace kx
