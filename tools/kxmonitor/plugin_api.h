#pragma once
// The library's exports the monitor calls, as function pointers: filled from
// the library loaded at run time (plugin_library.h), or by tests.
#include "KXPlugin.h"

namespace kxmonitor {

struct PluginApi {
    decltype(&::KXInit) KXInit = nullptr;
    decltype(&::KXConnectBike) KXConnectBike = nullptr;
    decltype(&::KXUpdateBike) KXUpdateBike = nullptr;
    decltype(&::KXCloseBike) KXCloseBike = nullptr;
    decltype(&::KXUpdateMotion) KXUpdateMotion = nullptr;
    decltype(&::KXSetResistance) KXSetResistance = nullptr;
    decltype(&::KXWearingHeadset) KXWearingHeadset = nullptr;
    decltype(&::KXReprogramBike) KXReprogramBike = nullptr;
    decltype(&::KXGetLFID) KXGetLFID = nullptr;
    decltype(&::KXSenderString) KXSenderString = nullptr;
    decltype(&::KXSetGameName) KXSetGameName = nullptr;
    decltype(&::KXSetDiagnosticHandler) KXSetDiagnosticHandler = nullptr;
    decltype(&::KXAcceptDevices) KXAcceptDevices = nullptr;
    decltype(&::KXGetFitnessData) KXGetFitnessData = nullptr;
    decltype(&::KXSetTargetPower) KXSetTargetPower = nullptr;
    decltype(&::KXSetGrade) KXSetGrade = nullptr;
};

}  // namespace kxmonitor
