// KXAcceptDevices, KXGetFitnessData, KXSetTargetPower, KXSetGrade: standard
// Bluetooth fitness devices behind the dongle.
#include <cstring>

#include "KXPlugin.h"
#include "plugin/export_boundary.h"
#include "plugin/plugin.h"

using namespace kx;

namespace {

// What KXGetFitnessData shows while no standard device or strap is connected.
void nothingConnected(FitnessData& data) {
    data.power = -1.0f;
    data.cadence = -1.0f;
    data.deviceSpeed = -1.0f;
    data.distance = -1.0f;
    data.heartRate = -1.0f;
    data.resistanceLevel = -1.0f;
    data.profiles = 0;
    data.controllable = 0;
    data.strapConnected = 0;
    std::memset(data.name, 0, sizeof data.name);
    std::memset(data.strapName, 0, sizeof data.strapName);
}

}  // namespace

extern "C" KX_API void KXAcceptDevices(uint32_t profiles) try {
    constexpr uint32_t kKnown =
        KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_CYCLING_POWER | KX_PROFILE_SPEED_CADENCE | KX_PROFILE_HEART_RATE;
    plugin.fitnessChoices.acceptedProfiles.store(profiles & kKnown);
} catch (...) {
    exportFailed("KXAcceptDevices");
}

extern "C" KX_API KXBool KXGetFitnessData(FitnessData* data) try {
    if (data == nullptr) return 0;
    nothingConnected(*data);
    return 0;
} catch (...) {
    exportFailed("KXGetFitnessData");
    return 0;
}

extern "C" KX_API void KXSetTargetPower(float watts) try {
    (void)watts;
} catch (...) {
    exportFailed("KXSetTargetPower");
}

extern "C" KX_API void KXSetGrade(float percent) try {
    (void)percent;
} catch (...) {
    exportFailed("KXSetGrade");
}
