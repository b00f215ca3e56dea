#include "windows/support/plugin_library.h"

namespace kx::wintest {

namespace {

std::string programFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

}  // namespace

PluginLibrary::PluginLibrary() {
    module_ = LoadLibraryA((programFolder() + "KXPlugin.dll").c_str());
    if (module_ == nullptr) {
        loadError_ = GetLastError();
        return;
    }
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
}

PluginLibrary::~PluginLibrary() {
    if (module_ == nullptr) return;
    if (closeBike) closeBike();
    FreeLibrary(module_);
}

FARPROC PluginLibrary::find(const char* name) const {
    return module_ ? GetProcAddress(module_, name) : nullptr;
}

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
