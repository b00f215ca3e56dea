// KXUpdateBike, KXSetResistance, KXWearingHeadset: the ride's work on the
// plugin's ride and bike groups and its command state.
#include "KXPlugin.h"
#include "plugin/export_boundary.h"
#include "plugin/plugin.h"
#include "ride/bike_commands.h"
#include "ride/bike_update.h"

using namespace kx;

extern "C" KX_API KXBool KXUpdateBike(BikeState* state, float time) try {
    if (state == nullptr) return 0;
    return updateBike(plugin.ride, plugin.bike, plugin.commands, plugin.standardDevices, *state, time) ? 1
                                                                                                       : 0;
} catch (...) {
    exportFailed("KXUpdateBike");
    return 0;
}

extern "C" KX_API void KXSetResistance(uint8_t level) try {
    setResistance(plugin.commands, level);
    // A fitness machine takes it through its control point, mapped onto its range.
    followConnection(plugin.standardDevices);
    plugin.standardDevices.control.wantResistance(level);
} catch (...) {
    exportFailed("KXSetResistance");
}

extern "C" KX_API void KXWearingHeadset(KXBool worn) try {
    wearingHeadset(plugin.commands, worn != 0);
} catch (...) {
    exportFailed("KXWearingHeadset");
}
