#pragma once
// Ports-class devices registered in the wine prefix's device registry for the
// length of a test: each gets a ClassGUID, a DeviceDesc and a "PortName" in
// its "Device Parameters" key, which SetupAPI then lists as present. Devices
// are listed in the order given (their instance keys sort that way).
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace kx::wintest {

struct PortDevice {
    std::optional<std::string> portName;     // nullopt: no "PortName" value
    std::optional<std::string> description;  // nullopt: no DeviceDesc value
    DWORD portNameType = REG_SZ;             // REG_DWORD etc. for unreadable names
};

class RegisteredPorts {
public:
    explicit RegisteredPorts(const std::vector<PortDevice>& devices);
    ~RegisteredPorts();
    RegisteredPorts(const RegisteredPorts&) = delete;
    RegisteredPorts& operator=(const RegisteredPorts&) = delete;

    // Removes every device a test registered, also ones a crashed run left behind.
    static void removeAll();
};

}  // namespace kx::wintest
