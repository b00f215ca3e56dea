#pragma once
// What is known about the connected bike: whether its records are decoded,
// its address, type and version, and its LFID.
#include <cstdint>

#include "KXPlugin.h"
#include "core/shared.h"

namespace kx {

// The bike group. Written by the connection on the host's thread and by the
// wireless link's handlers on the reader thread; read by the ride and motion
// code on the host's thread. A default-constructed group is KXInit's: no bike
// identified, no LFID.
struct ConnectedBike {
    Shared<std::uint8_t> bikeReady;  // stored after the identity, with release
    SharedBytes<6> bikeIdentity;
    Shared<std::int32_t> hardwareType;
    Shared<std::int32_t> firmwareVersion;
    Shared<std::uint8_t> gyroBike;
    Shared<std::uint8_t> typeThreeBike;
    // Laid out as an LfidRecord; KXGetLFID hands out its address, and a host
    // reads its 32-bit and 16-bit words in place.
    alignas(std::uint32_t) SharedBytes<22> lfid;

    // True when the LFID counts as present (its first byte is not 0).
    bool lfidPresent() const { return lfid[0] != 0; }
};

// The plugin's one bike group (plugin/plugin.cpp), for the link and protocol
// code that does not take the group as a parameter.
ConnectedBike& connectedBike();

// KXInit: no bike identified, no LFID.
void resetConnectedBike(ConnectedBike& bike);

inline bool lfidPresent() { return connectedBike().lfid[0] != 0; }

// The bike's type, version and address into the caller's record.
void copyBikeIdentity(const ConnectedBike& bike, BikeState& s);

}  // namespace kx
