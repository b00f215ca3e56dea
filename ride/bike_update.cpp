// KXUpdateBike: once per rendered frame, the bike's latest sensor record into
// the caller's BikeState, and speed from the crank counter.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "KXPlugin.h"
#include "link/connection.h"
#include "link/reader_thread.h"
#include "link/sensor_record.h"
#include "plugin/export_boundary.h"
#include "protocols/ble_link.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_update.h"
#include "protocols/tilde_receiver.h"
#include "ride/bike_commands.h"
#include "ride/crank_speed.h"
#include "ride/sensor_decoding.h"

using namespace kx;

namespace {

// The speed comes from the cadence byte of each record: nothing to decay
// between them. (The tilde frame has no cadence byte.)
bool cadenceSpeed() { return !tildeLink && !gyroBike && lfidPresent(); }

// The reader stores the bike's identity before it sets bikeReady (release):
// read with acquire, a ready bike comes with its identity.
std::uint8_t bikeReadyNow() { return bikeReady.raw().load(std::memory_order_acquire); }

bool identityDiffers(const BikeState& s) {
    if (s.hardwareType != hardwareType || s.firmwareVersion != firmwareVersion) return true;
    for (std::size_t i = 0; i < 6; ++i)
        if (s.identity[i] != bikeIdentity[i]) return true;
    return false;
}

// The wireless link's timed work; true when the bike's identity was copied.
// `ready` is this call's one view of bikeReady, taken once the update's frame
// step (which may set it) has run.
bool wirelessFrameWork(BikeState& s, float t, std::uint8_t& ready) {
    bool copied = false;
    const bool away = portAway();
    bleSupervise(away);
    updateFrameStep(s, t);
    // No bike while the port is away, from the host's release on: the
    // reader's cut-off of the link may not have happened yet.
    ready = away ? 0 : bikeReadyNow();
    // Also when the bike was identified again between two calls without the
    // host seeing it not ready: the record must not keep the old identity.
    if (ready != s.connected || (ready && identityDiffers(s))) {
        s.connected = ready;
        s.hardwareType = hardwareType;
        s.firmwareVersion = firmwareVersion;
        bikeIdentity.copyTo(s.identity);
        KXSenderString(s.identity[0], s.identity[1], s.identity[2], s.identity[3], s.identity[4],
                       s.identity[5]);
        copied = true;
    }
    blePoll(t, away);
    return copied;
}

void decodeRecord(BikeState& s, float t) {
    if (tildeLink) {
        decodeTildeFrame(s);
        // The tilde frame has no cadence byte: its speed always comes from
        // the counter, whatever LFID an earlier bike left behind.
        counterSpeed(s, s.crankCount, t);
    } else if (gyroBike) {
        decodeGyroRecord(s, t);
        syntheticCounter(s, t);
    } else {
        decodeSensorRecord(s, t);
        if (!lfidPresent()) counterSpeed(s, s.crankCount, t);  // else the cadence byte gave it
    }
}

}  // namespace

extern "C" KX_API KXBool KXUpdateBike(BikeState* state, float time) try {
    if (state == nullptr || expectedLength <= 0) return 0;
    BikeState& s = *state;
    bool result = false;

    // One view of bikeReady for the whole call: a record completed after it
    // was taken is decoded (or dropped) by the same view that decided what
    // identity the record holds.
    std::uint8_t ready = 0;
    if (!wirelessLink()) {
        ready = bikeReadyNow();
        s.connected = portAway() ? 0 : 1;  // a wired bike is there while its port is
    } else if (wirelessFrameWork(s, time, ready)) {
        result = true;
    }
    sendHeldCommands();

    if (sensorRecordComplete()) {
        // A record that arrives before the bike is ready is consumed undecoded.
        if (ready) decodeRecord(s, time);
        releaseSensorRecord();
        result = true;
    } else if (!gyroBike && !typeThreeBike && !cadenceSpeed()) {
        decaySpeed(s, time);
    }
    return result ? 1 : 0;
} catch (...) {
    exportFailed("KXUpdateBike");
    return 0;
}
