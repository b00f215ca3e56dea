// Chooses the port system in use: a test's, or the platform's with KX_PORTS
// taking over enumeration (and the opening of the ports it lists, TCP ports
// among them).
#include "platform/port_system.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/kx_ports.h"
#include "platform/tcp_port.h"

namespace kx {

namespace {

// Read afresh at every discovery: a host may set it at run time.
std::optional<std::string> virtualPortsText() { return environmentVariable("KX_PORTS"); }

// The entries that can be opened: a device path, or "tcp://HOST:PORT". Any
// other URL is refused: the entry is not listed, and its path goes to
// `refused` (when given) for discovery to report.
std::vector<VirtualPort> usableVirtualPorts(const std::string& text, std::vector<std::string>* refused) {
    std::vector<VirtualPort> entries = parseVirtualPorts(text);
    std::erase_if(entries, [&](const VirtualPort& port) {
        if (!isNetworkPath(port.path) || parseTcpPath(port.path)) return false;
        if (refused != nullptr) refused->push_back(port.path);
        return true;
    });
    return entries;
}

class EnvironmentPortSystem final : public PortSystem {
public:
    EnvironmentPortSystem(PortSystem& platform, PortSystem& tcp) : platform_(platform), tcp_(tcp) {}

    std::unique_ptr<SerialDeviceSet> openDeviceSet() override {
        lastWasTcp_ = false;
        if (const auto text = virtualPortsText()) {
            std::vector<std::string> refused;
            std::vector<VirtualPort> usable = usableVirtualPorts(*text, &refused);
            return virtualDeviceSet(std::move(usable), std::move(refused));
        }
        return platform_.openDeviceSet();
    }
    PortHandle openPort(const char* path) override {
        const auto text = virtualPortsText();
        constexpr const char kDevicePrefix[] = "\\\\.\\";
        if (!text || std::strncmp(path, kDevicePrefix, 4) != 0) return platform_.openPort(path);
        const auto wanted = comPortNumber(path + 4);
        for (const VirtualPort& port : usableVirtualPorts(*text, nullptr)) {
            if (!wanted || comPortNumber(port.portName) != wanted) continue;
            lastWasTcp_ = isNetworkPath(port.path);
            return (lastWasTcp_ ? tcp_ : platform_).openPort(port.path.c_str());
        }
        return kNoPort;
    }
    bool applyLineSettings(PortHandle port, const char* mode) override {
        return of(port).applyLineSettings(port, mode);
    }
    bool applyTimeouts(PortHandle port) override { return of(port).applyTimeouts(port); }
    IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) override {
        return of(port).readPort(port, buffer, size);
    }
    IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) override {
        return of(port).writePort(port, data, size);
    }
    void closePort(PortHandle port) override { of(port).closePort(port); }
    // Both: the reader may be in either kind of read. A wake left over makes
    // one later read return early and empty, which every reader takes in stride.
    void interruptRead() override {
        platform_.interruptRead();
        tcp_.interruptRead();
    }
    std::uint32_t lastError() override { return (lastWasTcp_ ? tcp_ : platform_).lastError(); }

private:
    PortSystem& of(PortHandle port) {
        lastWasTcp_ = isTcpHandle(port);
        return lastWasTcp_ ? tcp_ : platform_;
    }

    PortSystem& platform_;
    PortSystem& tcp_;
    static thread_local bool lastWasTcp_;
};

thread_local bool EnvironmentPortSystem::lastWasTcp_ = false;

std::atomic<PortSystem*> installed{nullptr};

}  // namespace

PortSystem& ports() {
    if (PortSystem* p = installed.load(std::memory_order_acquire)) return *p;
    static EnvironmentPortSystem system(platformPortSystem(), tcpPortSystem());
    return system;
}

void setPortSystem(PortSystem* system) { installed.store(system, std::memory_order_release); }

}  // namespace kx
