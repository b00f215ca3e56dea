#pragma once
// Loads the library at run time as a game does (dlopen, or LoadLibrary on
// Windows) and resolves the exports the monitor calls.
#include <string>

#include "plugin_api.h"

namespace kxmonitor {

class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // Loads `path` and resolves every export; on failure returns false and says why in error().
    bool load(const std::string& path);

    const PluginApi& api() const { return api_; }
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    PluginApi api_;
    std::string error_;
};

// The library's file name next to the running program.
std::string defaultLibraryPath();

}  // namespace kxmonitor
