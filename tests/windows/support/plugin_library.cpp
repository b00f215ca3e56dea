#include "windows/support/plugin_library.h"

namespace kx::wintest {

PluginLibrary::PluginLibrary() {
    if (!library_.open(kxtools::programFolder() + "KXPlugin.dll")) return;
    bind(init, "KXInit");
    bind(connectBike, "KXConnectBike");
    bind(updateBike, "KXUpdateBike");
    bind(closeBike, "KXCloseBike");
    bind(updateMotion, "KXUpdateMotion");
    bind(resetMotion, "KXResetMotion");
    bind(resetSpeed, "KXResetSpeed");
    bind(setTurnSettleTime, "KXSetTurnSettleTime");
    bind(setResistance, "KXSetResistance");
    bind(wearingHeadset, "KXWearingHeadset");
    bind(reprogramBike, "KXReprogramBike");
    bind(allowReprogram, "KXAllowReprogram");
    bind(senderString, "KXSenderString");
    bind(getLfid, "KXGetLFID");
    bind(setGameName, "KXSetGameName");
    bind(buttonUp, "KXButtonUp");
    bind(buttonDown, "KXButtonDown");
    bind(buttonRight, "KXButtonRight");
    bind(buttonLeft, "KXButtonLeft");
    bind(startCounter, "StartCounter");
    bind(getCounter, "GetCounter");
    bind(graphicsDriverVersion, "PCGraphicsDriverVersion");
    bind(oculusVersion, "PCOculusVersion");
    bind(setBackground, "PS4SetBackground");
    bind(acceptDevices, "KXAcceptDevices");
    bind(getFitnessData, "KXGetFitnessData");
    bind(setTargetPower, "KXSetTargetPower");
    bind(setGrade, "KXSetGrade");
}

PluginLibrary::~PluginLibrary() {
    if (closeBike) closeBike();
}

FARPROC PluginLibrary::find(const char* name) const { return reinterpret_cast<FARPROC>(library_.find(name)); }

std::vector<std::string> PluginLibrary::missingExports() const {
    std::vector<std::string> missing;
    for (const std::string& name : exportNames())
        if (find(name.c_str()) == nullptr) missing.push_back(name);
    return missing;
}

const std::vector<std::string>& PluginLibrary::exportNames() {
    static const std::vector<std::string> names = {
        "KXInit",          "KXConnectBike",
        "KXUpdateBike",    "KXCloseBike",
        "KXUpdateMotion",  "KXResetMotion",
        "KXResetSpeed",    "KXSetTurnSettleTime",
        "KXSetResistance", "KXWearingHeadset",
        "KXReprogramBike", "KXAllowReprogram",
        "KXSenderString",  "KXGetLFID",
        "KXSetGameName",   "KXButtonUp",
        "KXButtonDown",    "KXButtonRight",
        "KXButtonLeft",    "StartCounter",
        "GetCounter",      "PCGraphicsDriverVersion",
        "PCOculusVersion", "PS4SetBackground",
    };
    return names;
}

}  // namespace kx::wintest
