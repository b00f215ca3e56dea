#pragma once
// Loads the library at run time as a game does (dlopen, or LoadLibrary on
// Windows) and resolves the exports the monitor calls.
#include <memory>
#include <string>

#include "plugin_api.h"

namespace kxtools {
class LoadedLibrary;
}

namespace kxmonitor {

class PluginLibrary {
public:
    PluginLibrary();
    ~PluginLibrary();

    // Loads `path` and resolves every export; on failure returns false and says why in error().
    bool load(const std::string& path);

    const PluginApi& api() const { return api_; }
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<kxtools::LoadedLibrary> library_;  // keeps windows.h out of this header
    PluginApi api_;
    std::string error_;
};

// The library's file name next to the running program.
std::string defaultLibraryPath();

}  // namespace kxmonitor
