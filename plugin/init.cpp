// KXInit, KXSetGameName, KXGetLFID.
#include "plugin/init.h"

#include <cstring>

#include "KXPlugin.h"
#include "core/port_write.h"
#include "core/sensor_record.h"
#include "link/connection.h"
#include "link/port_discovery.h"
#include "link/reader_thread.h"
#include "plugin/export_boundary.h"
#include "plugin/host_queries.h"
#include "plugin/plugin.h"
#include "protocols/ble_link.h"
#include "protocols/ble_scan_filter.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_update.h"

namespace kx {

namespace {

// KXInit's first act: a connection still active is closed as KXCloseBike does.
void endConnectionForInit() {
    if (recordHandOver().expectedLength.load() > 0) KXCloseBike();
    stopReaderThread();
    forgetDiscoveryReports();  // a new session logs why discovery fails afresh
}

}  // namespace

void resetPluginState() {
    // link: marked closed (the port handle is KXInit's own step)
    resetLinkKind();
    resetSensorRecord();
    resetReaderRequests();
    plugin.acceptedServices.reset();
    // bike
    resetConnectedBike(plugin.bike);
    // times
    resetLinkTimers();
    // ride
    resetRideState(plugin.ride);
    // standard devices: today's bikes only
    plugin.fitnessChoices.reset();
    plugin.standardDevices.reset();
    plugin.strapLink.reset();
    // update
    resetUpdateRequest(plugin.update);
}

}  // namespace kx

using namespace kx;

extern "C" KX_API void KXInit(void) try {
    // A connection still active is ended properly first (reader stopped, port
    // closed) rather than abandoned with its port open.
    endConnectionForInit();

    // The game's name "unknown", the stopwatch at scale 1.0 and start 0, no
    // port; then the platform's counter frequency as the scale.
    plugin.host = HostState{};
    forgetBikePort();
    scaleStopwatch(plugin.host);

    KXResetMotion();
    resetPluginState();
} catch (...) {
    exportFailed("KXInit");
}

extern "C" KX_API void KXSetGameName(const char* name) try {
    if (name == nullptr) return;
    std::size_t n = 0;
    while (n < 255 && name[n] != '\0') ++n;
    std::memcpy(plugin.host.gameName, name, n);
    plugin.host.gameName[n] = '\0';
} catch (...) {
    exportFailed("KXSetGameName");
}

extern "C" KX_API const LfidRecord* KXGetLFID(void) try {
    return reinterpret_cast<const LfidRecord*>(&plugin.bike.lfid);
} catch (...) {
    exportFailed("KXGetLFID");
    return reinterpret_cast<const LfidRecord*>(&plugin.bike.lfid);
}
