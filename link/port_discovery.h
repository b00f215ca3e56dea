#pragma once
// Finding and opening the bike's serial port by its device description.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/port_system.h"

namespace kx {

// Closes any open port, finds the bike's port, opens it; returns a LinkKind.
// With `onlyKind` (a LinkKind of an opened port) only a port of that kind is
// looked for.
std::int32_t openBikePort(std::int32_t onlyKind = 0);

// The present devices' port numbers, descriptions and hardware IDs; false
// when the device set cannot be obtained.
bool listPorts(std::vector<std::int32_t>& portNumbers, std::vector<std::string>& portNames,
               std::vector<std::vector<std::string>>& portHardwareIds);

// The latest open failure or "nothing found" line printed, so that a host (or
// the reader) retrying discovery does not repeat it; forgotten once a port
// opens. Discovery runs on the host's thread or the reader's, one at a time;
// the lock only spares that reasoning.
struct DiscoveryReports {
    std::mutex reportMutex;
    std::string lastReport;  // guarded by reportMutex
};
// The plugin's (plugin/plugin.cpp).
DiscoveryReports& discoveryReports();

// Discovery prints its "Y5" (port not opened) and "Y6" (nothing found) lines
// once until the outcome changes; after this the next one is printed again.
void forgetDiscoveryReports();

// The number of the selected device's "PortName" (e.g. COM7 -> 7), from its open key.
bool readPortNumber(SerialDeviceSet& key, std::int32_t& number);

}  // namespace kx
