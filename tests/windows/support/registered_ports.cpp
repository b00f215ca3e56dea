#include "windows/support/registered_ports.h"

#include <cstdio>
#include <stdexcept>

namespace kx::wintest {

namespace {

constexpr const char* kVendorKey = "System\\CurrentControlSet\\Enum\\USB\\VID_1A2B&PID_3C4D";
constexpr const char* kPortsClass = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

void check(LSTATUS status, const char* what) {
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
}

void setText(HKEY key, const char* name, const std::string& text) {
    check(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1)),
          name);
}

}  // namespace

RegisteredPorts::RegisteredPorts(const std::vector<PortDevice>& devices) {
    removeAll();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const PortDevice& d = devices[i];
        char instance[256];
        std::snprintf(instance, sizeof instance, "%s\\KX%02u", kVendorKey, static_cast<unsigned>(i));
        HKEY key = nullptr;
        check(RegCreateKeyExA(HKEY_LOCAL_MACHINE, instance, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              "device key");
        setText(key, "ClassGUID", kPortsClass);
        if (d.description) setText(key, "DeviceDesc", *d.description);
        if (!d.hardwareIds.empty()) {
            std::string list;
            for (const std::string& id : d.hardwareIds) list += id + '\0';
            list += '\0';
            check(RegSetValueExA(key, "HardwareID", 0, REG_MULTI_SZ,
                                 reinterpret_cast<const BYTE*>(list.data()), static_cast<DWORD>(list.size())),
                  "HardwareID");
        }
        HKEY parameters = nullptr;
        check(RegCreateKeyExA(key, "Device Parameters", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parameters,
                              nullptr),
              "Device Parameters");
        if (d.portName) {
            if (d.portNameType == REG_DWORD) {
                const DWORD number = 7;
                check(RegSetValueExA(parameters, "PortName", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&number), sizeof number),
                      "PortName");
            } else {
                check(RegSetValueExA(parameters, "PortName", 0, d.portNameType,
                                     reinterpret_cast<const BYTE*>(d.portName->c_str()),
                                     static_cast<DWORD>(d.portName->size() + 1)),
                      "PortName");
            }
        }
        RegCloseKey(parameters);
        RegCloseKey(key);
    }
}

RegisteredPorts::~RegisteredPorts() { removeAll(); }

void RegisteredPorts::removeAll() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kVendorKey); }

}  // namespace kx::wintest
