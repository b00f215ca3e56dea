#pragma once
// One build of the library, loaded at run time by path, with the exports a
// ride needs. Several builds can be loaded side by side: each keeps its own
// state (RTLD_LOCAL), and none is unloaded.
#include <string>

#include "KXPlugin.h"

namespace kxbench {

struct PluginLibrary {
    void (*init)();
    void (*connectBike)(BikeState*, const BikeAddress*, KXBool, KXBool, KXBool);
    KXBool (*updateBike)(BikeState*, float);
    void (*closeBike)();
    void (*setBackground)(KXBool);

    // False with `error` set when the library or one of its exports is missing.
    bool load(const std::string& path, std::string& error);
};

}  // namespace kxbench
