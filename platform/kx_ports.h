#pragma once
// KX_PORTS: a list of virtual serial devices that replaces the platform's
// device enumeration when the variable is set (even empty). Entries are
// separated by ';', each "PORTNAME,PATH,DESCRIPTION": PORTNAME is the port-name
// text (empty: unreadable, the entry is not listed), PATH the device to open,
// DESCRIPTION the rest of the entry (may hold commas; empty: unreadable).
// White space around each part, and around each entry, is not part of it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port_system.h"

namespace kx {

struct VirtualPort {
    std::string portName;
    std::string path;
    std::string description;
};

std::vector<VirtualPort> parseVirtualPorts(std::string_view text);

// The number of a port name such as "COM7" or "com12"; nullopt when not of
// that form or above INT32_MAX (no such port; the number stays exact).
std::optional<std::uint32_t> comPortNumber(std::string_view portName);

// A device set over the given entries, reporting `refused` as its refused paths.
std::unique_ptr<SerialDeviceSet> virtualDeviceSet(std::vector<VirtualPort> entries,
                                                  std::vector<std::string> refused = {});

}  // namespace kx
