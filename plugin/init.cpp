// KXInit, KXSetGameName, KXGetLFID.
#include <cstring>

#include "KXPlugin.h"
#include "link/connection.h"
#include "platform/host_system.h"
#include "plugin/export_boundary.h"
#include "plugin/plugin_state.h"

using namespace kx;

extern "C" KX_API void KXInit(void) try {
    // A connection still active is ended properly first (reader stopped, port
    // closed) rather than abandoned with its port open.
    endConnectionForInit();

    std::strcpy(gameName, "unknown");

    ticksPerMillisecond = 1.0;
    portHandle = kNoPort;
    stopwatchStart = 0;
    std::int64_t frequency = 0;
    if (host().counterFrequency(frequency) && frequency > 0)
        ticksPerMillisecond = static_cast<double>(frequency) / 1000.0;

    KXResetMotion();
    resetPluginState();
} catch (...) {
    exportFailed("KXInit");
}

extern "C" KX_API void KXSetGameName(const char* name) try {
    if (name == nullptr) return;
    std::size_t n = 0;
    while (n < 255 && name[n] != '\0') ++n;
    std::memcpy(gameName, name, n);
    gameName[n] = '\0';
} catch (...) {
    exportFailed("KXSetGameName");
}

extern "C" KX_API const LfidRecord* KXGetLFID(void) try {
    return reinterpret_cast<const LfidRecord*>(&lfid);
} catch (...) {
    exportFailed("KXGetLFID");
    return reinterpret_cast<const LfidRecord*>(&lfid);
}
