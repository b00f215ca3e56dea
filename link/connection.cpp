// Connection lifecycle behind KXConnectBike, KXCloseBike and PS4SetBackground
// (plugin/connection_exports.cpp): the link set up, cut off, reconnected.
#include "link/connection.h"

#include "core/sensor_record.h"
#include "link/bike_links.h"
#include "protocols/ble_scan_filter.h"
#include "protocols/connected_bike.h"

using namespace kx;

namespace {

void resetBikeState(BikeState& s, std::int32_t kind) {
    s.linkKind = kind;
    s.recordTime = 0.0f;
    s.pulseTime = 0.0f;
    s.heartRate = 0.0f;
    s.speed = 0.0f;
    s.updateProgress = 0.0f;
    s.voltage = -1.0f;
    s.crankCount = 0;
    s.analogInput = -1;
    s.hardwareType = -1;
    s.firmwareVersion = -1;
    s.button0 = s.button1 = s.button2 = s.button3 = s.button4 = 0;
    s.button5 = s.button6 = s.button7 = s.button8 = s.button9 = 0;
    for (auto& b : s.identity) b = 0;
}

}  // namespace

namespace kx {

void resetLinkKind() {
    for (const BikeLink& link : bikeLinks())
        if (link.flag != nullptr) (activeLink().*link.flag).store(0);
}

bool setUpLink(BikeState& state, std::int32_t kind, const BikeAddress* wanted, KXBool acceptA, KXBool acceptB,
               KXBool acceptC) {
    resetBikeState(state, kind);
    activeLink().connectionNumber.store(activeLink().connectionNumber.load() + 1);
    resetLinkKind();
    connectedBike().typeThreeBike.store(0);
    connectedBike().gyroBike.store(0);
    AcceptedServices& services = acceptedServices();
    services.serviceA.store(acceptA);
    services.serviceB.store(acceptB);
    services.serviceC.store(acceptC);

    if (kind <= 0) {
        state.connected = 0;
        return false;
    }

    const BikeLink& link = bikeLinkOf(kind);
    recordHandOver().recordLength.store(0, std::memory_order_release);
    dropPassedRecords();  // records the last connection's host never took
    // The counter memory may be the previous bike's, or this one's from long ago.
    restartCounterMemory();
    recordHandOver().expectedLength.store(link.recordLength);
    if (link.flag != nullptr) (activeLink().*link.flag).store(1);
    link.start(state, wanted);
    return true;
}

void cutOffLink() { activeBikeLink().cutOff(); }

void reconnectLink() {
    // A record half filled from the old port would be finished with new bytes.
    if (recordHandOver().recordLength.load(std::memory_order_relaxed) <
        recordHandOver().expectedLength.load())
        recordHandOver().recordLength.store(0, std::memory_order_relaxed);
    activeBikeLink().reopened();
}

}  // namespace kx
