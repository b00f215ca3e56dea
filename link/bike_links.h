#pragma once
// What differs between the three link kinds where the link is run: the
// record length a connection starts with, what connecting sets up, the
// receiver the reader hands bytes to, and what closing the link sends. (The
// ride code's branches on the bike's kind stay with the ride code.)
#include <cstdint>

#include "KXPlugin.h"

namespace kx {

struct BikeLink {
    std::int32_t kind;          // a LinkKind of an opened port
    std::int32_t recordLength;  // expectedLength at connect
    // Host thread, from KXConnectBike once the port is open: the caller's
    // record and the bike's state for this kind; the wireless link starts.
    void (*start)(BikeState& state, const BikeAddress* wanted);
    bool (*receive)(std::uint8_t b);  // reader thread; false after a framing error
    void (*close)();                  // host thread, from KXCloseBike
};

// The entry of an opened port's kind (TildeSerial, CommandSerial, BleDongle).
const BikeLink& bikeLinkOf(std::int32_t kind);
// The entry of the active link, by the link flags.
const BikeLink& activeBikeLink();

}  // namespace kx
