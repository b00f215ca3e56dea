// KXUpdateBike: once per rendered frame, everything the bike sent since the
// last call into the caller's BikeState, and speed from the crank counter.
#include "ride/bike_update.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "KXPlugin.h"
#include "core/sensor_record.h"
#include "link/connection.h"
#include "link/reader_thread.h"
#include "protocols/ble_link.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_update.h"
#include "protocols/strap_link.h"
#include "protocols/tilde_receiver.h"
#include "ride/bike_commands.h"
#include "ride/crank_speed.h"
#include "ride/sensor_decoding.h"

namespace kx {

namespace {

// The speed comes from the cadence byte of each record: nothing to decay
// between them. (The tilde frame has no cadence byte.)
bool cadenceSpeed(const ConnectedBike& bike) {
    return activeLink().tildeLink.load() == 0 && bike.gyroBike.load() == 0 && bike.lfidPresent();
}

// The reader stores the bike's identity before it sets bikeReady (release):
// read with acquire, a ready bike comes with its identity.
std::uint8_t bikeReadyNow(const ConnectedBike& bike) {
    return bike.bikeReady.load(std::memory_order_acquire);
}

bool identityDiffers(const ConnectedBike& bike, const BikeState& s) {
    if (s.hardwareType != bike.hardwareType.load() || s.firmwareVersion != bike.firmwareVersion.load())
        return true;
    for (std::size_t i = 0; i < 6; ++i)
        if (s.identity[i] != bike.bikeIdentity[i]) return true;
    return false;
}

// The wireless link's timed work; true when the bike's identity was copied.
// `ready` is this call's one view of bikeReady, taken once the update's frame
// step (which may set it) has run. `devicesInPlay`: the standard devices'
// work runs.
bool wirelessFrameWork(const ConnectedBike& bike, StandardDeviceRide& devices, bool devicesInPlay,
                       BikeState& s, float t, std::uint8_t& ready) {
    bool copied = false;
    const bool away = portAway();
    bleSupervise(away);
    if (devicesInPlay) {
        const bool bikeStreaming = bikeBleLink().bleState.load() == Streaming && bikeReadyNow(bike);
        standardDevicesFrameWork(devices, bikeBleLink(), strapLink(), away, bikeStreaming, t);
    }
    updateFrameStep(s, t);
    // No bike while the port is away, from the host's release on: the
    // reader's cut-off of the link may not have happened yet.
    ready = away ? 0 : bikeReadyNow(bike);
    // Also when the bike was identified again between two calls without the
    // host seeing it not ready: the record must not keep the old identity.
    if (ready != s.connected || (ready && identityDiffers(bike, s))) {
        s.connected = ready;
        copyBikeIdentity(bike, s);
        KXSenderString(s.identity[0], s.identity[1], s.identity[2], s.identity[3], s.identity[4],
                       s.identity[5]);
        copied = true;
    }
    blePoll(t, away);
    return copied;
}

// Where each button sits in the caller's record.
constexpr std::uint8_t BikeState::*kButtons[10] = {
    &BikeState::button0, &BikeState::button1, &BikeState::button2, &BikeState::button3, &BikeState::button4,
    &BikeState::button5, &BikeState::button6, &BikeState::button7, &BikeState::button8, &BikeState::button9};

// One record taken; `newest` when no later one was there to take. The
// counter steps of earlier records are folded into the newest one's speed.
void decodeRecord(RideState& ride, const ConnectedBike& bike, BikeState& s, float t, const PassedRecord& r,
                  bool newest) {
    const CounterRule rule{activeLink().tildeLink.load() != 0, bike.typeThreeBike.load() != 0};
    const auto counter = [&] {
        if (newest)
            counterSpeed(ride, rule, s, s.crankCount, t, r.counterRestarts);
        else
            foldCounterStep(ride, rule, s, s.crankCount, t, r.counterRestarts);
    };
    if (rule.sevenBit) {
        decodeTildeFrame(s, r.bytes);
        // The tilde frame has no cadence byte: its speed always comes from
        // the counter, whatever LFID an earlier bike left behind.
        counter();
    } else if (bike.gyroBike.load()) {
        decodeGyroRecord(ride, s, t, r.bytes);
        if (newest) syntheticCounter(ride, s, t, r.counterRestarts);  // at the newest rate
    } else {
        decodeSensorRecord(ride, bike, s, t, r.bytes);
        if (!bike.lfidPresent()) counter();  // else the cadence byte gave it
    }
}

// Every record the reader passed on since the last call, oldest first: the
// caller's record ends with the newest one's values, the speed from all their
// counter steps, and each button pressed in any of them, so that a press
// shorter than a frame is seen. Records are dropped undecoded while the bike
// is not connected. True when a record was taken.
bool takeRecords(RideState& ride, const ConnectedBike& bike, BikeState& s, float t, bool decode) {
    const PassedRecord* next = oldestPassedRecord();
    if (next == nullptr) return false;
    std::uint8_t pressed[10] = {};
    bool decoded = false;
    // Bounded: the reader may go on passing records while these are taken.
    for (std::uint32_t n = 1; next != nullptr; ++n) {
        const PassedRecord record = *next;
        takePassedRecord();
        next = n < kPassedRecordCapacity ? oldestPassedRecord() : nullptr;
        // A record built for another record length (a wireless bike identified
        // anew since) is not this bike's shape.
        if (!decode || record.length != recordHandOver().expectedLength.load()) continue;
        decodeRecord(ride, bike, s, t, record, next == nullptr);
        decoded = true;
        for (int i = 0; i < 10; ++i) pressed[i] |= s.*kButtons[i];
    }
    if (decoded)
        for (int i = 0; i < 10; ++i) s.*kButtons[i] = pressed[i];
    return true;
}

// Fields whose change makes the call report new content, record or not.
struct Headline {
    std::uint8_t connected;
    std::int32_t linkKind;
    std::int32_t hardwareType;
    float updateProgress;

    explicit Headline(const BikeState& s)
        : connected(s.connected),
          linkKind(s.linkKind),
          hardwareType(s.hardwareType),
          updateProgress(s.updateProgress) {}
    bool differs(const BikeState& s) const {
        return connected != s.connected || linkKind != s.linkKind || hardwareType != s.hardwareType ||
               updateProgress != s.updateProgress;
    }
};

}  // namespace

bool updateBike(RideState& ride, const ConnectedBike& bike, BikeCommands& commands,
                StandardDeviceRide& devices, BikeState& s, float time) {
    if (recordHandOver().expectedLength.load() <= 0) return false;
    const Headline before(s);
    bool result = false;

    // One view of bikeReady for the whole call: a record passed on after it
    // was taken is decoded (or dropped) by the same view that decided what
    // identity the record holds.
    std::uint8_t ready = 0;
    // Decided once for the call: nothing in it brings a standard device into
    // play that was not (a profile accepted already counts).
    const bool devicesInPlay = wirelessLink() && standardDevicesInPlay(devices, bikeBleLink(), strapLink());
    if (!wirelessLink()) {
        ready = bikeReadyNow(bike);
        s.connected = portAway() ? 0 : 1;  // a wired bike is there while its port is
    } else if (wirelessFrameWork(bike, devices, devicesInPlay, s, time, ready)) {
        result = true;
    }
    sendHeldCommands(commands);

    // A record that arrives before the bike is ready, or while it is not
    // connected, is taken undecoded.
    const bool decode = ready && s.connected;
    const float stepTimeBefore = ride.lastCountTime;
    if (takeRecords(ride, bike, s, time, decode)) result = true;
    // A standard device sends no records: its notifications' readings fill
    // the record, and a strap's heart rate goes over any bike's.
    const bool standard = wirelessLink() && bike.hardwareType.load() >= KXHardwareFitnessMachine;
    if (devicesInPlay && decode && fillFromStandardDevices(devices, bikeBleLink(), strapLink(), s, time))
        result = true;
    // While the counter makes no step the speed falls off, also on a call
    // that took records: a bike that sends faster than the host draws may
    // bring records on every call, and a stop must still reach the host.
    if (!standard && ride.lastCountTime == stepTimeBefore && bike.gyroBike.load() == 0 &&
        bike.typeThreeBike.load() == 0 && !cadenceSpeed(bike))
        decaySpeed(ride, s, time);

    // No ride without the bike: the speed stops at once (it would otherwise
    // stay, or fade only on some bikes), and the counter and standstill
    // memory start afresh, so the first record once the bike is back seeds
    // them as after a connection.
    if (!s.connected) forgetCounterMemory(ride, s);

    // Also when the bike came or went, or the update moved, without a record:
    // a host that reads the record only on a true result sees it.
    if (before.differs(s)) result = true;
    return result;
}

}  // namespace kx
