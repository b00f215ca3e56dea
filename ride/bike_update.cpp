// KXUpdateBike: once per rendered frame, the bike's latest sensor record into
// the caller's BikeState, and speed from the crank counter.
#include <cstdint>

#include "KXPlugin.h"
#include "plugin/plugin_state.h"
#include "protocols/ble_link.h"
#include "protocols/firmware_update.h"
#include "protocols/tilde_receiver.h"
#include "ride/crank_speed.h"
#include "ride/sensor_decoding.h"

using namespace kx;

namespace {

bool wirelessLink() { return !tildeLink && !commandLink; }

// The speed comes from the cadence byte of each record: nothing to decay
// between them. (The tilde frame has no cadence byte.)
bool cadenceSpeed() { return !tildeLink && !gyroBike && lfidPresent(); }

// The wireless link's timed work; true when the bike's identity was copied.
bool wirelessFrameWork(BikeState& s, float t) {
    bool copied = false;
    bleSupervise();
    updateFrameStep(s, t);
    const std::uint8_t ready = bikeReady;
    if (ready != s.connected) {
        s.connected = ready;
        s.hardwareType = hardwareType;
        s.firmwareVersion = firmwareVersion;
        bikeIdentity.copyTo(s.identity);
        KXSenderString(s.identity[0], s.identity[1], s.identity[2], s.identity[3], s.identity[4],
                       s.identity[5]);
        copied = true;
    }
    currentTime = t;
    blePoll(t);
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

extern "C" KX_API KXBool KXUpdateBike(BikeState* state, float time) {
    if (state == nullptr || expectedLength <= 0) return 0;
    BikeState& s = *state;
    bool result = false;

    if (wirelessLink() && wirelessFrameWork(s, time)) result = true;

    if (sensorRecordComplete()) {
        // A record that arrives before the bike is ready is consumed undecoded.
        if (bikeReady) decodeRecord(s, time);
        releaseSensorRecord();
        result = true;
    } else if (!gyroBike && !typeThreeBike && !cadenceSpeed()) {
        decaySpeed(s, time);
    }
    return result ? 1 : 0;
}
