#include "bench/ride/plugin_library.h"

#include <dlfcn.h>

namespace kxbench {

namespace {

template <class Function>
bool resolve(void* handle, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) error = std::string("no export ") + name;
    return function != nullptr;
}

}  // namespace

bool PluginLibrary::load(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
        return false;
    }
    return resolve(handle, "KXInit", init, error) && resolve(handle, "KXConnectBike", connectBike, error) &&
           resolve(handle, "KXUpdateBike", updateBike, error) &&
           resolve(handle, "KXCloseBike", closeBike, error) &&
           resolve(handle, "PS4SetBackground", setBackground, error);
}

}  // namespace kxbench
