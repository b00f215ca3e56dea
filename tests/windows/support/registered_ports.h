#pragma once
// Ports-class devices registered in the wine prefix's device registry for the
// length of a test: each gets a ClassGUID, a DeviceDesc and a "PortName" in
// its "Device Parameters" key (and hardware IDs if given), which SetupAPI then
// lists as present. Devices
// are listed in the order given (their instance keys sort that way).
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace kx::wintest {

struct PortDevice {
    PortDevice(std::optional<std::string> name, std::optional<std::string> text, DWORD nameType = REG_SZ,
               std::vector<std::string> ids = {})
        : portName(std::move(name)),
          description(std::move(text)),
          portNameType(nameType),
          hardwareIds(std::move(ids)) {}

    std::optional<std::string> portName;     // nullopt: no "PortName" value
    std::optional<std::string> description;  // nullopt: no DeviceDesc value
    DWORD portNameType = REG_SZ;             // REG_DWORD etc. for unreadable names
    std::vector<std::string> hardwareIds;    // "HardwareID", a REG_MULTI_SZ; none when empty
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
