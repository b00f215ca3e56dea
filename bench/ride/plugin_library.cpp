#include "bench/ride/plugin_library.h"

#include "tools/common/loaded_library.h"

namespace kxbench {

bool PluginLibrary::load(const std::string& path, std::string& error) {
    kxtools::LoadedLibrary library;
    const bool ok =
        library.open(path) && library.resolve("KXInit", init) &&
        library.resolve("KXConnectBike", connectBike) && library.resolve("KXUpdateBike", updateBike) &&
        library.resolve("KXCloseBike", closeBike) && library.resolve("PS4SetBackground", setBackground);
    if (ok)
        library.keepLoaded();
    else
        error = library.error();
    return ok;
}

}  // namespace kxbench
