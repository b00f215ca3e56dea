#pragma once
// KXConnectBike, KXCloseBike and PS4SetBackground (plugin/connection_exports.cpp) build on these.
#include <cstdint>

#include "KXPlugin.h"
#include "core/shared.h"

namespace kx {

// The link group. Written on the host's thread (connect, close, KXInit);
// the reader reads the flags.
struct LinkState {
    // The active link: the tilde bike, the 0xA0 bike, or with neither flag
    // the wireless link.
    Shared<std::uint8_t> tildeLink;
    Shared<std::uint8_t> commandLink;
    // Counts the connections KXConnectBike has set up: what belongs to one
    // connection is told from what belongs to the next.
    Shared<std::uint32_t> connectionNumber;
};

// The plugin's link group (plugin/plugin.cpp).
LinkState& activeLink();

inline bool wirelessLink() {
    return activeLink().tildeLink.load() == 0 && activeLink().commandLink.load() == 0;
}

// KXInit: neither flag.
void resetLinkKind();

// What KXConnectBike does once discovery gave `kind`, up to starting the
// reader: the caller's record reset, the link of that kind set up (for the
// dongle: the BGAPI output installed and the wireless link started). False
// when no port was opened.
bool setUpLink(BikeState& state, std::int32_t kind, const BikeAddress* wanted, KXBool acceptA, KXBool acceptB,
               KXBool acceptC);

// Reader thread. The port has gone (released for background, or the device
// went away): the link counts as down until reconnectLink.
void cutOffLink();
// Reader thread: the one place where a port of the link's kind is open again
// after a background release or a lost port, and the ride resumes as after a
// connect (the wireless link starts again towards the same bike). Everything
// that treats a resume or a reconnection as a new connection hooks in here.
void reconnectLink();

}  // namespace kx
