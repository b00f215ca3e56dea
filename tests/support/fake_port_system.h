#pragma once
// Test double of the port layer: scripted device lists, opens that fail,
// received bytes fed by the test, every write recorded, and adapters that are
// unplugged and plugged in again. Thread-safe: the reader thread reads while
// the test feeds.
//
// On Windows, FakeWin32Port also puts the device behind the kernel32 calls of
// the real win32 port system, with Windows' rules for them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/port_system.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kx::test {

struct FakeDevice {
    std::string portName;          // the "PortName" value's text
    std::string description;       // the device description
    bool keyOpens = true;          // the hardware key can be opened
    bool portNameReadable = true;  // the value exists
    std::uint32_t portNameType = kRegSz;
    bool portNameHasNul = true;  // the stored value ends with its NUL
    bool descriptionReadable = true;
    std::uint32_t descriptionType = kRegSz;
    std::vector<std::string> hardwareIds;  // SPDRP_HARDWAREID, most specific first
};

// "COM7" described as `description`.
FakeDevice device(std::string portName, std::string description);

class FakePortSystem final : public PortSystem {
public:
    FakePortSystem();
    ~FakePortSystem() override;

    // ---- script ----
    std::vector<FakeDevice> devices;  // set before the reader runs, or through replaceDevices
    // The device list changed while a reader may be running discovery.
    void replaceDevices(std::vector<FakeDevice> list);
    bool deviceSetFails = false;
    std::uint32_t deviceSetError = 13;
    bool deviceSetThrows = false;     // the list cannot be allocated: std::bad_alloc
    std::set<std::string> heldPaths;  // opening these fails (held by another program)
    bool lineSettingsFail = false;
    bool timeoutsFail = false;
    std::uint32_t writeError = 0;  // non-zero: every write fails with it
    // Each write takes at most the next of these many bytes and ends with
    // success (a write that ran out of its time-outs); once none are left,
    // writes take all. Set before the writes, or through limitWrites.
    std::deque<std::uint32_t> writeLimits;
    void limitWrites(std::deque<std::uint32_t> limits);
    std::uint32_t readError = 0;  // non-zero: every read fails with it
    // How long a read waits for a byte before it returns empty. Short, so that
    // lifecycle tests run quickly: the logic only relies on a read ending by itself.
    std::chrono::milliseconds emptyReadTime{5};

    // The adapter is pulled out: every handle open on it fails each read and
    // write with `error` from now on (a pending read at once), for good, and
    // opening fails with ERROR_FILE_NOT_FOUND until replug().
    void unplug(std::uint32_t error);
    void replug();
    // Bytes the next reads return, in order.
    void feed(const std::vector<std::uint8_t>& bytes);
    // Bytes not yet read.
    std::size_t pending();

    // ---- record ----
    std::vector<std::string> openedPaths();
    std::vector<std::string> appliedModes();
    std::vector<std::vector<std::uint8_t>> writes();  // one entry per write call: the bytes it took
    void clearWrites();
    int openPorts();  // opened and not closed
    int readCalls();
    int readsInProgress();
    int maxConcurrentReads();  // more than 1 would mean two readers on the port

    // ---- PortSystem ----
    std::unique_ptr<SerialDeviceSet> openDeviceSet() override;
    PortHandle openPort(const char* path) override;
    bool applyLineSettings(PortHandle port, const char* mode) override;
    bool applyTimeouts(PortHandle port) override;
    IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) override;
    IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) override;
    void closePort(PortHandle port) override;
    void interruptRead() override;
    std::uint32_t lastError() override;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::uint8_t> inbound_;
    bool interrupted_ = false;
    std::vector<std::string> opened_;
    std::vector<std::string> modes_;
    std::vector<std::vector<std::uint8_t>> writes_;
    std::set<PortHandle> open_;
    std::set<PortHandle> dead_;  // open handles of an unplugged adapter
    std::uint32_t unplugError_ = 0;
    bool unplugged_ = false;
    PortHandle nextHandle_ = 100;
    int readCalls_ = 0;
    int readsInProgress_ = 0;
    int maxConcurrentReads_ = 0;
    std::uint32_t lastError_ = 0;
};

// Installs a FakePortSystem for the lifetime of the object.
class ScopedFakePorts {
public:
    ScopedFakePorts();
    ~ScopedFakePorts();
    FakePortSystem& operator*() { return ports_; }
    FakePortSystem* operator->() { return &ports_; }

private:
    FakePortSystem ports_;
};

#if defined(_WIN32)
// Windows' side of the ports of a FakePortSystem, as the real win32 port
// system meets it through its kernel32 calls (platform/win32/win32_serial_calls.h),
// installed for the lifetime of the object. Modelled after Microsoft's
// documentation and what drivers are reported to do:
// - A handle opened without FILE_FLAG_OVERLAPPED runs one I/O at a time: a
//   write waits until a read pending on the same handle has ended.
// - An overlapped read completes when bytes arrive, when it times out (with
//   success and the bytes got, or in wine's form, ERROR_TIMEOUT), when
//   cancelled (ERROR_OPERATION_ABORTED), or with the device's error.
// - An overlapped write that runs out of its total time-out completes with
//   success and fewer bytes than asked (FakePortSystem::writeLimits).
// - SetCommState refuses a control block with XonChar equal to XoffChar or
//   without binary mode (error 87), as strict drivers do.
class FakeWin32Port {
public:
    explicit FakeWin32Port(FakePortSystem& device);
    ~FakeWin32Port();
    FakeWin32Port(const FakeWin32Port&) = delete;
    FakeWin32Port& operator=(const FakeWin32Port&) = delete;

    // ---- script ----
    // Non-zero: a read that times out completes with this error and the bytes
    // got (wine: ERROR_TIMEOUT; some drivers: ERROR_SEM_TIMEOUT).
    DWORD readTimeoutError = 0;
    bool writesStall = false;  // an overlapped write never completes by itself

    // ---- record ----
    std::uint32_t openFlags();  // dwFlagsAndAttributes of the latest CreateFileA
    std::uint32_t openShareMode();
    DCB lastControlBlock();
    int pendingReads();  // overlapped reads not yet completed
    int cancels();       // CancelIoEx calls that found something to cancel

    struct Op;  // one overlapped operation

private:
    friend struct FakeWin32Calls;
    FakePortSystem& device_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t openFlags_ = 0;
    std::uint32_t openShareMode_ = 0;
    DCB controlBlock_{};
    int cancels_ = 0;
    std::vector<Op*> ops_;
    std::mutex synchronousIo_;  // the file object's lock for I/O on a handle without FILE_FLAG_OVERLAPPED
    std::set<PortHandle> synchronousHandles_;
};
#endif

}  // namespace kx::test
