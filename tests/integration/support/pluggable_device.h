#pragma once
// A simulated device behind one fixed path, so that it can be pulled out and
// plugged in again under the same KX_PORTS entry: the path is a symlink to
// the current simulator's pty, and goes with it.
//
//     PluggableDevice device("kx-replug");
//     device.plugIn({"tilde"});   // sets KX_PORTS the first time
//     KXConnectBike(...);
//     device.pullOut();           // the pty and the path are gone
//     device.plugIn({"tilde"});   // a new pty, the same path
//
// Start and stop it from the test's own thread (see SimulatorProcess). KX_PORTS
// is set before the first connection and never changed while a reader runs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/support/simulator_process.h"

namespace kxtest {

class PluggableDevice {
public:
    // `name`: a directory of that name (with the process id) is made in the temporary directory.
    explicit PluggableDevice(const std::string& name);
    ~PluggableDevice();
    PluggableDevice(const PluggableDevice&) = delete;
    PluggableDevice& operator=(const PluggableDevice&) = delete;

    // Starts kxsim with `args` and points the path at its pty; false if it
    // did not start.
    bool plugIn(std::vector<std::string> args);
    // The simulator stops and the path is removed. (A dangling link could
    // meet another process's pty that took the same number.)
    void pullOut();
    bool pluggedIn() const { return sim.has_value(); }
    const std::filesystem::path& directory() const { return dir_; }

    std::optional<SimulatorProcess> sim;

private:
    std::filesystem::path dir_;
    std::filesystem::path link_;
};

}  // namespace kxtest
