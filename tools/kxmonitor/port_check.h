#pragma once
// Why discovery found no bike when KX_PORTS points it at given ports: each
// entry is checked the way the library would use it (its port name, its
// description, and whether its device or TCP port opens), and the first that
// fails is named with the reason.
#include <optional>
#include <string>

namespace kxmonitor {

// The descriptions the library looks for, in its order.
inline constexpr const char* kKnownDescriptions[] = {"Bluegiga Bluetooth Low Energy",
                                                     "Prolific USB-to-Serial Comm Port", "USB Serial Port"};

// For the value of KX_PORTS: e.g. "KX_PORTS entry 1 (COM7,/dev/pts/9,USB Serial
// Port) cannot be opened: /dev/pts/9: No such file or directory." nullopt
// when every entry opens (the bike did not answer, or the library refused it).
std::optional<std::string> explainPorts(const std::string& kxPorts);

// The reason `path` cannot be opened for reading and writing (a device path,
// or tcp://HOST:PORT, tried with a bounded connect); nullopt when it opens.
std::optional<std::string> openFailure(const std::string& path);

}  // namespace kxmonitor
