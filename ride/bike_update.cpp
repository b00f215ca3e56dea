// KXUpdateBike (placeholder until the ride data lands).
#include "KXPlugin.h"
#include "plugin/plugin_state.h"

extern "C" KX_API KXBool KXUpdateBike(BikeState* s, float) {
    if (s == nullptr || kx::expectedLength <= 0) return 0;
    if (kx::sensorRecordComplete()) {
        kx::releaseSensorRecord();
        return 1;
    }
    return 0;
}
