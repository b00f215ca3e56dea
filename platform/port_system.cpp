// Chooses the port system in use: a test's, or the platform's with KX_PORTS
// taking over enumeration (and the opening of the ports it lists).
#include "platform/port_system.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/kx_ports.h"

namespace kx {

namespace {

const char* virtualPortsText() { return std::getenv("KX_PORTS"); }

class EnvironmentPortSystem final : public PortSystem {
public:
    explicit EnvironmentPortSystem(PortSystem& platform) : platform_(platform) {}

    std::unique_ptr<SerialDeviceSet> openDeviceSet() override {
        // Read afresh at every discovery.
        if (const char* text = virtualPortsText()) return virtualDeviceSet(parseVirtualPorts(text));
        return platform_.openDeviceSet();
    }
    PortHandle openPort(const char* path) override {
        const char* text = virtualPortsText();
        constexpr const char kDevicePrefix[] = "\\\\.\\";
        if (text == nullptr || std::strncmp(path, kDevicePrefix, 4) != 0) return platform_.openPort(path);
        const auto wanted = comPortNumber(path + 4);
        for (const VirtualPort& port : parseVirtualPorts(text)) {
            if (wanted && comPortNumber(port.portName) == wanted)
                return platform_.openPort(port.path.c_str());
        }
        return kNoPort;
    }
    bool applyLineSettings(PortHandle port, const char* mode) override {
        return platform_.applyLineSettings(port, mode);
    }
    bool applyTimeouts(PortHandle port) override { return platform_.applyTimeouts(port); }
    IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) override {
        return platform_.readPort(port, buffer, size);
    }
    IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) override {
        return platform_.writePort(port, data, size);
    }
    void closePort(PortHandle port) override { platform_.closePort(port); }
    void interruptRead() override { platform_.interruptRead(); }
    std::uint32_t lastError() override { return platform_.lastError(); }

private:
    PortSystem& platform_;
};

std::atomic<PortSystem*> installed{nullptr};

}  // namespace

PortSystem& ports() {
    if (PortSystem* p = installed.load(std::memory_order_acquire)) return *p;
    static EnvironmentPortSystem system(platformPortSystem());
    return system;
}

void setPortSystem(PortSystem* system) { installed.store(system, std::memory_order_release); }

}  // namespace kx
