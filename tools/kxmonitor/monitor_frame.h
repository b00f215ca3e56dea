#pragma once
// Everything the monitor knows after one frame, for the screen, JSON and CSV.
#include <cstdint>
#include <optional>
#include <string>

#include "KXPlugin.h"
#include "update_estimate.h"

namespace kxmonitor {

// KXGetFitnessData's record while nothing is connected: every value unknown.
constexpr FitnessData noFitnessData() {
    FitnessData d{};
    d.power = d.cadence = d.deviceSpeed = d.distance = d.heartRate = d.resistanceLevel = -1.0f;
    return d;
}

struct MonitorFrame {
    double time = 0.0;  // host time in seconds, as given to KXUpdateBike
    BikeState bike{};
    MotionOutput motion{};
    LfidRecord lfid{};
    std::string identity;             // KXSenderString of bike.identity
    float lean = 0.0f;                // the lean given to KXUpdateMotion
    double cadenceMean = 0.0;         // rpm, the mean of the last 2 s of readings (cadence_mean.h)
    bool linkOpen = false;            // a port was opened (bike.linkKind > 0)
    std::optional<double> recordAge;  // seconds since the last sensor record
    bool stale = true;                // no record for more than a second, or none yet
    UpdateEstimate update;
    std::string status;                     // what the monitor is doing, in words
    std::uint32_t acceptedProfiles = 0;     // what the monitor gave KXAcceptDevices
    FitnessData fitness = noFitnessData();  // KXGetFitnessData's record
    bool fitnessConnected = false;          // KXGetFitnessData returned 1
    std::optional<float> sentGrade;         // %, the grade last sent; nullopt: none yet
    std::optional<float> sentTargetPower;   // W, the target power last sent
};

}  // namespace kxmonitor
