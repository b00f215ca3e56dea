#pragma once
// What differs between the link kinds, one row per kind: how discovery finds
// and opens its port, the record length a connection starts with, what
// connecting sets up, the receiver the reader hands bytes to, what losing and
// regaining the port do, how the two bike commands reach the bike, and what
// closing the link sends. A new kind is a new row. (The ride code's branches
// on the bike's kind stay with the ride code.)
#include <cstdint>
#include <span>

#include "KXPlugin.h"
#include "core/shared.h"
#include "link/connection.h"

namespace kx {

// A USB vendor (and product) as components of a device's hardware IDs
// ("VID_0403", "PID_6001").
struct HardwareIdSearch {
    const char* vendor;
    const char* product;  // null: any product of the vendor
};

struct BikeLink {
    std::int32_t kind;  // a LinkKind of an opened port
    // The link group's flag that tells this link active, set at connect (the
    // ride code reads it too); null for the one link active while no flag is set.
    Shared<std::uint8_t> LinkState::*flag;

    // Discovery: the driver's description text (whole, case-sensitive); the
    // USB vendor (and product) in the hardware IDs, for a device that
    // Windows' own driver or a newer chip describes otherwise; the line
    // settings the port is opened with.
    const char* description;
    HardwareIdSearch hardwareId;
    const char* lineSettings;

    std::int32_t recordLength;  // expectedLength at connect
    // Host thread, from KXConnectBike once the port is open: the caller's
    // record and the bike's state for this kind; the wireless link starts.
    void (*start)(BikeState& state, const BikeAddress* wanted);
    bool (*receive)(std::uint8_t b);  // reader thread; false after a framing error
    // Reader thread, after a framing error: the rest of the block has been
    // dropped, and the link starts again.
    void (*framingError)();

    // Reader thread. The port has gone (released for background, or lost).
    void (*cutOff)();
    // Reader thread: a port of this kind is open again, after a release or a
    // loss; what was under way on the old port is dropped.
    void (*reopened)();
    // Whether bytes read before a background release are handed on after the
    // resume (a wired bike's stream goes on; the wireless link starts afresh).
    bool keepsBytesOverRelease;

    // Host thread: one bike command, sent if the connection's bike can take
    // it now; false when nothing was sent.
    bool (*sendResistance)(std::uint8_t level);
    bool (*sendHeadset)(bool worn);

    void (*close)();  // host thread, from KXCloseBike
};

// The rows in discovery's search order: the dongle wins over both wired
// adapters, the 0xA0 bike's adapter over the tilde bike's.
std::span<const BikeLink> bikeLinks();
// The row of an opened port's kind (TildeSerial, CommandSerial, BleDongle).
const BikeLink& bikeLinkOf(std::int32_t kind);
// The row of the active link, by the link flags.
const BikeLink& activeBikeLink();

// The BGAPI output while the dongle is the bike's port (either thread): BGAPI
// is written only while the wireless link is active, and a message the port
// took only a part of is noted (bgapiNoteMessageCutShort), since the dongle
// then waits for the rest and only a new bring-up puts it back into a known
// condition.
void bgapiPortOutput(std::uint8_t headerLength, const std::uint8_t* header, std::uint16_t payloadLength,
                     const std::uint8_t* payload);

}  // namespace kx
