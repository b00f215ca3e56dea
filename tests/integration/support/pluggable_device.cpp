#include "tests/integration/support/pluggable_device.h"

#include <unistd.h>

#include <cstdlib>

namespace kxtest {

PluggableDevice::PluggableDevice(const std::string& name)
    : dir_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
      link_(dir_ / "port") {
    std::filesystem::create_directories(dir_);
}

PluggableDevice::~PluggableDevice() {
    sim.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    ::unsetenv("KX_PORTS");
}

bool PluggableDevice::plugIn(std::vector<std::string> args) {
    SimulatorProcess::Options options;
    options.setKxPorts = false;
    sim.emplace(std::move(args), options);
    if (!sim->started()) return false;
    const std::filesystem::path fresh = dir_ / "fresh";
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    std::filesystem::create_symlink(sim->hostPath(), fresh);
    std::filesystem::rename(fresh, link_);  // in one step: never a path to no device
    std::string entry = sim->kxPorts();
    entry.replace(entry.find(sim->hostPath()), sim->hostPath().size(), link_.string());
    // The same text each time for one kind of device.
    if (const char* current = std::getenv("KX_PORTS"); current == nullptr || entry != current)
        ::setenv("KX_PORTS", entry.c_str(), 1);
    return true;
}

void PluggableDevice::pullOut() {
    sim.reset();
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
}

}  // namespace kxtest
