// KXUpdateBike: the ride's work on the plugin's ride and bike groups.
#include "KXPlugin.h"
#include "plugin/export_boundary.h"
#include "plugin/plugin.h"
#include "ride/bike_update.h"

using namespace kx;

extern "C" KX_API KXBool KXUpdateBike(BikeState* state, float time) try {
    if (state == nullptr) return 0;
    return updateBike(plugin.ride, plugin.bike, *state, time) ? 1 : 0;
} catch (...) {
    exportFailed("KXUpdateBike");
    return 0;
}
