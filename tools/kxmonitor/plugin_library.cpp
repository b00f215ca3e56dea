#include "plugin_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace kxmonitor {

namespace {

#ifdef _WIN32
constexpr const char* kLibraryFile = "KXPlugin.dll";

void* openLibrary(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(reinterpret_cast<HMODULE>(handle)); }
#else
constexpr const char* kLibraryFile = "libKXPlugin.so";

void* openLibrary(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = dlerror();
    return handle;
}
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

template <typename F>
bool resolve(void* handle, const char* name, F& slot, std::string& error) {
    void* symbol = findSymbol(handle, name);
    if (symbol == nullptr) {
        if (error.empty()) error = std::string("the library has no export ") + name;
        return false;
    }
    slot = reinterpret_cast<F>(symbol);
    return true;
}

}  // namespace

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) closeLibrary(handle_);
}

bool PluginLibrary::load(const std::string& path) {
    error_.clear();
    handle_ = openLibrary(path, error_);
    if (handle_ == nullptr) {
        error_ = "cannot load " + path + ": " + error_;
        return false;
    }
    bool ok = true;
#define KX_RESOLVE(name) ok = resolve(handle_, #name, api_.name, error_) && ok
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
#undef KX_RESOLVE
    if (!ok) error_ = path + ": " + error_;
    return ok;
}

std::string defaultLibraryPath() {
#ifdef _WIN32
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe, n);
    const auto slash = dir.find_last_of("\\/");
#else
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    std::string dir(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto slash = dir.rfind('/');
#endif
    if (slash == std::string::npos) return kLibraryFile;
    return dir.substr(0, slash + 1) + kLibraryFile;
}

}  // namespace kxmonitor
