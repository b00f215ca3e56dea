#pragma once
// The port operations that discovery and the reader are written against. One
// implementation per platform (posix, win32) plus the test double; the
// `KX_PORTS` environment variable, when set, replaces device enumeration on
// every platform.
//
// Enumeration follows the Windows device-registry model closely (a device set,
// a hardware key with a "PortName" value, a description property with its
// value type), so that the discovery rules can be exercised with every odd
// value a registry may hold.
#include <cstdint>
#include <memory>

namespace kx {

using PortHandle = std::intptr_t;
inline constexpr PortHandle kNoPort = -1;

// Platform error codes the logic looks at (Win32 values; posix reports errno).
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorIoPending = 997;

// Registry value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

struct IoResult {
    bool ok;
    std::uint32_t count;  // bytes transferred when ok
    std::uint32_t error;  // platform error code when not ok
};

// One snapshot of the present serial-port devices.
class SerialDeviceSet {
public:
    virtual ~SerialDeviceSet() = default;
    // Selects device `index` (0, 1, 2, ...); false once past the last device.
    virtual bool selectDevice(std::uint32_t index) = 0;
    // Opens the selected device's hardware key for reading.
    virtual bool openHardwareKey() = 0;
    // Queries the value "PortName" of the open key, as RegQueryValueExA does:
    // with `data` null only type and size; returns 0 or an error code
    // (kErrorMoreData when `*size` is too small; `*size` then holds the need).
    virtual std::uint32_t queryPortName(std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) = 0;
    virtual void closeHardwareKey() = 0;
    // Reads the device description, as SetupDiGetDeviceRegistryPropertyA
    // does: returns 0 or an error code (kErrorInsufficientBuffer with
    // `*required` set when the buffer is missing or too small).
    virtual std::uint32_t readDescription(std::uint32_t* type, std::uint8_t* buffer, std::uint32_t bufferSize,
                                          std::uint32_t* required) = 0;
};

class PortSystem {
public:
    virtual ~PortSystem() = default;
    // The present serial-port devices, or null (lastError() tells why).
    virtual std::unique_ptr<SerialDeviceSet> openDeviceSet() = 0;
    // Opens a port by path, exclusively; kNoPort on failure.
    virtual PortHandle openPort(const char* path) = 0;
    // Applies a mode text such as "57600,n,8,1" to a cleared control block.
    virtual bool applyLineSettings(PortHandle port, const char* mode) = 0;
    // All five time-outs 1 ms: a read of n bytes returns 1 ms after the last
    // byte of a burst, and after at most n + 1 ms in all.
    virtual bool applyTimeouts(PortHandle port) = 0;
    virtual IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) = 0;
    virtual IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) = 0;
    virtual void closePort(PortHandle port) = 0;
    // Makes a read that is pending (or the next one) return early, if the
    // platform can; otherwise the read ends within its time-outs.
    virtual void interruptRead() = 0;
    virtual std::uint32_t lastError() = 0;
};

// The port system in use: the platform's, wrapped by KX_PORTS, unless a test
// installed its own.
PortSystem& ports();
// Installs a port system (tests); null restores the platform's.
void setPortSystem(PortSystem* system);
// The platform's own implementation (defined once per platform).
PortSystem& platformPortSystem();

}  // namespace kx
