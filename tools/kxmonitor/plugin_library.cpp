#include "plugin_library.h"

#include "tools/common/loaded_library.h"

namespace kxmonitor {

PluginLibrary::PluginLibrary() : library_(std::make_unique<kxtools::LoadedLibrary>()) {}
PluginLibrary::~PluginLibrary() = default;

bool PluginLibrary::load(const std::string& path) {
    if (!library_->open(path)) {
        error_ = library_->error();
        return false;
    }
    bool ok = true;
#define KX_RESOLVE(name) ok = library_->resolve(#name, api_.name) && ok
    KX_RESOLVE(KXInit);
    KX_RESOLVE(KXConnectBike);
    KX_RESOLVE(KXUpdateBike);
    KX_RESOLVE(KXCloseBike);
    KX_RESOLVE(KXUpdateMotion);
    KX_RESOLVE(KXSetResistance);
    KX_RESOLVE(KXWearingHeadset);
    KX_RESOLVE(KXReprogramBike);
    KX_RESOLVE(KXGetLFID);
    KX_RESOLVE(KXSenderString);
    KX_RESOLVE(KXSetGameName);
    KX_RESOLVE(KXSetDiagnosticHandler);
    // Required too: the monitor ships with the library it loads.
    KX_RESOLVE(KXAcceptDevices);
    KX_RESOLVE(KXGetFitnessData);
    KX_RESOLVE(KXSetTargetPower);
    KX_RESOLVE(KXSetGrade);
#undef KX_RESOLVE
    error_ = ok ? std::string() : path + ": " + library_->error();
    return ok;
}

std::string defaultLibraryPath() {
#ifdef _WIN32
    constexpr const char* kLibraryFile = "KXPlugin.dll";
#else
    constexpr const char* kLibraryFile = "libKXPlugin.so";
#endif
    return kxtools::programFolder() + kLibraryFile;
}

}  // namespace kxmonitor
