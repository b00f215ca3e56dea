// KXAcceptDevices, KXGetFitnessData, KXSetTargetPower, KXSetGrade: standard
// Bluetooth fitness devices behind the dongle.
#include <cstring>

#include "KXPlugin.h"
#include "link/reader_thread.h"
#include "plugin/export_boundary.h"
#include "plugin/plugin.h"
#include "ride/fitness_ride.h"
#include "ride/standard_devices.h"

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

template <std::size_t N>
void copyName(char (&into)[32], const SharedBytes<N>& name) {
    static_assert(N == 32);
    for (std::size_t i = 0; i + 1 < N; ++i) into[i] = static_cast<char>(name[i]);
    into[31] = '\0';
}

void fillDevice(FitnessData& data, const BleLink& link) {
    data.profiles |= link.standardService.load();
    data.controllable = link.session.controllable() ? 1 : 0;
    copyName(data.name, link.deviceName);
}

void fillStrap(FitnessData& data, const StrapLink& strap) {
    data.profiles |= KX_PROFILE_HEART_RATE;
    data.strapConnected = 1;
    copyName(data.strapName, strap.name);
}

}  // namespace

extern "C" KX_API void KXAcceptDevices(uint32_t profiles) try {
    constexpr uint32_t kKnown = KX_PROFILE_FITNESS_MACHINE | KX_PROFILE_CYCLING_POWER |
                                KX_PROFILE_SPEED_CADENCE | KX_PROFILE_HEART_RATE;
    plugin.fitnessChoices.acceptedProfiles.store(profiles & kKnown);
} catch (...) {
    exportFailed("KXAcceptDevices");
}

extern "C" KX_API KXBool KXGetFitnessData(FitnessData* data) try {
    if (data == nullptr) return 0;
    nothingConnected(*data);
    if (portAway()) return 0;
    const bool device =
        standardDeviceStreaming(plugin.bikeLink) && plugin.bike.bikeReady.load(std::memory_order_acquire);
    const bool strap = plugin.strapLink.streaming();
    fillFitnessMeasurements(device ? &plugin.bikeLink.session.readings : nullptr,
                            strap ? &plugin.strapLink.session.readings : nullptr,
                            plugin.bikeLink.times.currentTime.load(), *data);
    if (device) fillDevice(*data, plugin.bikeLink);
    if (strap) fillStrap(*data, plugin.strapLink);
    return device || strap ? 1 : 0;
} catch (...) {
    exportFailed("KXGetFitnessData");
    return 0;
}

extern "C" KX_API void KXSetTargetPower(float watts) try {
    followConnection(plugin.standardDevices);
    plugin.standardDevices.control.wantPower(watts);
} catch (...) {
    exportFailed("KXSetTargetPower");
}

extern "C" KX_API void KXSetGrade(float percent) try {
    followConnection(plugin.standardDevices);
    plugin.standardDevices.control.wantGrade(percent);
} catch (...) {
    exportFailed("KXSetGrade");
}
