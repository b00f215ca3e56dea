#pragma once
// A port that takes every write and never delivers a byte, for fuzz targets
// whose receivers answer the device. `failEvery` > 0 makes every such write
// fail (error 31), so the write-failure reports run too.
#include <cstdint>
#include <memory>

#include "platform/port_system.h"

namespace kxfuzz {

class SwallowingPorts final : public kx::PortSystem {
public:
    explicit SwallowingPorts(std::uint32_t failEvery = 0) : failEvery_(failEvery) {}

    std::unique_ptr<kx::SerialDeviceSet> openDeviceSet() override { return nullptr; }
    kx::PortHandle openPort(const char*) override { return 1; }
    bool applyLineSettings(kx::PortHandle, const char*) override { return true; }
    bool applyTimeouts(kx::PortHandle) override { return true; }
    kx::IoResult readPort(kx::PortHandle, std::uint8_t*, std::uint32_t) override { return {true, 0, 0}; }
    kx::IoResult writePort(kx::PortHandle, const std::uint8_t*, std::uint32_t size) override {
        const bool ok = failEvery_ == 0 || size % failEvery_ != 0;
        return {ok, size, ok ? 0u : 31u};
    }
    void closePort(kx::PortHandle) override {}
    void interruptRead() override {}
    std::uint32_t lastError() override { return 0; }

private:
    std::uint32_t failEvery_;
};

}  // namespace kxfuzz
