#pragma once
// KXPlugin.dll loaded the way a game loads it: LoadLibraryA, then every
// export looked up by its plain name with GetProcAddress.
#include <windows.h>

#include <string>
#include <vector>

#include "KXPlugin.h"
#include "tools/common/loaded_library.h"

namespace kx::wintest {

class PluginLibrary {
public:
    // Loads KXPlugin.dll from the folder of the running program.
    PluginLibrary();
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const { return library_.isOpen(); }
    DWORD loadError() const { return library_.openError(); }
    // The export's address, or null.
    FARPROC find(const char* name) const;
    // Names of the export table that do not resolve.
    std::vector<std::string> missingExports() const;

    decltype(&KXInit) init = nullptr;
    decltype(&KXConnectBike) connectBike = nullptr;
    decltype(&KXUpdateBike) updateBike = nullptr;
    decltype(&KXCloseBike) closeBike = nullptr;
    decltype(&KXUpdateMotion) updateMotion = nullptr;
    decltype(&KXResetMotion) resetMotion = nullptr;
    decltype(&KXResetSpeed) resetSpeed = nullptr;
    decltype(&KXSetTurnSettleTime) setTurnSettleTime = nullptr;
    decltype(&KXSetResistance) setResistance = nullptr;
    decltype(&KXWearingHeadset) wearingHeadset = nullptr;
    decltype(&KXReprogramBike) reprogramBike = nullptr;
    decltype(&KXAllowReprogram) allowReprogram = nullptr;
    decltype(&KXSenderString) senderString = nullptr;
    decltype(&KXGetLFID) getLfid = nullptr;
    decltype(&KXSetGameName) setGameName = nullptr;
    decltype(&KXButtonUp) buttonUp = nullptr;
    decltype(&KXButtonDown) buttonDown = nullptr;
    decltype(&KXButtonRight) buttonRight = nullptr;
    decltype(&KXButtonLeft) buttonLeft = nullptr;
    decltype(&StartCounter) startCounter = nullptr;
    decltype(&GetCounter) getCounter = nullptr;
    decltype(&PCGraphicsDriverVersion) graphicsDriverVersion = nullptr;
    decltype(&PCOculusVersion) oculusVersion = nullptr;
    decltype(&PS4SetBackground) setBackground = nullptr;
    // Standard fitness devices.
    decltype(&KXAcceptDevices) acceptDevices = nullptr;
    decltype(&KXGetFitnessData) getFitnessData = nullptr;
    decltype(&KXSetTargetPower) setTargetPower = nullptr;
    decltype(&KXSetGrade) setGrade = nullptr;

    // The 24 names of the export table.
    static const std::vector<std::string>& exportNames();

private:
    template <class F>
    void bind(F& slot, const char* name) {
        library_.resolve(name, slot);
    }

    kxtools::LoadedLibrary library_;
};

}  // namespace kx::wintest
