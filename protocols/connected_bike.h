#pragma once
// What is known about the connected bike: whether its records are decoded,
// its address, type and version, and its LFID. Written by the connection and
// the bike's protocols (the wireless ones on the reader thread), read by the
// ride and motion code on the host's thread.
#include <cstdint>

#include "plugin/shared.h"

namespace kx {

extern Shared<std::uint8_t> bikeReady;
extern SharedBytes<6> bikeIdentity;
extern Shared<std::int32_t> hardwareType;
extern Shared<std::int32_t> firmwareVersion;
extern Shared<std::uint8_t> gyroBike;
extern Shared<std::uint8_t> typeThreeBike;
extern SharedBytes<22> lfid;  // laid out as an LfidRecord; KXGetLFID hands out its address

// KXInit: no bike identified, no LFID.
void resetConnectedBike();

// True when the LFID counts as present (its first byte is not 0).
inline bool lfidPresent() { return lfid[0] != 0; }

}  // namespace kx
