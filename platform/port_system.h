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
#include <string>
#include <vector>

namespace kx {

using PortHandle = std::intptr_t;
inline constexpr PortHandle kNoPort = -1;

// Platform error codes the logic looks at (Win32 values; posix reports errno).
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorIoPending = 997;
// ERROR_TIMEOUT: what a write that ended with fewer bytes than asked for is
// reported with, on every platform.
inline constexpr std::uint32_t kErrorTimeout = 1460;

// What reads and writes on a USB serial adapter fail with once it has been
// unplugged, by driver: ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_HANDLE, ERROR_GEN_FAILURE, ERROR_OPERATION_ABORTED and
// ERROR_DEVICE_NOT_CONNECTED. The handle never recovers. Each is a failed read
// (IoResult::ok false): the platform never turns one into an empty read.
inline constexpr std::uint32_t kVanishedDeviceErrors[] = {22, 5, 6, 31, 995, 1167};

// Registry value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegDword = 4;

// A read that ends by its time-outs, with fewer bytes than asked for or none,
// is ok; so is one the library cut short itself (interruptRead, closePort).
// So is a write that ran out of its time-outs: `count` then tells how much of
// it went out (on Windows such a serial write completes with success).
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
    // The selected device's hardware IDs (SPDRP_HARDWAREID, e.g.
    // "USB\VID_2458&PID_0001&REV_0001"), most specific first; empty when
    // the platform has none for it.
    virtual std::vector<std::string> readHardwareIds() { return {}; }
    // The paths of KX_PORTS entries left out of the set because they are
    // URLs other than tcp://HOST:PORT. The platform prints nothing itself:
    // discovery reports them, one line each.
    virtual std::vector<std::string> refusedPaths() { return {}; }
};

class PortSystem {
public:
    virtual ~PortSystem() = default;
    // The present serial-port devices, or null (lastError() tells why).
    virtual std::unique_ptr<SerialDeviceSet> openDeviceSet() = 0;
    // Opens a port by path, exclusively; kNoPort on failure. A write from one
    // thread never waits behind a read pending on another.
    virtual PortHandle openPort(const char* path) = 0;
    // Applies a mode text such as "57600,n,8,1" to a cleared control block.
    virtual bool applyLineSettings(PortHandle port, const char* mode) = 0;
    // All five time-outs 1 ms: a read of n bytes returns 1 ms after the last
    // byte of a burst, and after at most n + 1 ms in all; a write of n bytes
    // is given n + 1 ms.
    virtual bool applyTimeouts(PortHandle port) = 0;
    virtual IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) = 0;
    virtual IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) = 0;
    // Closes the port; a read still pending on it returns as an empty read.
    virtual void closePort(PortHandle port) = 0;
    // Makes a read that is pending (or the next one) return early as an empty
    // read, if the platform can; otherwise the read ends within its time-outs.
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
