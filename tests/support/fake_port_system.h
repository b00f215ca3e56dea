#pragma once
// Test double of the port layer: scripted device lists, opens that fail,
// received bytes fed by the test, and every write recorded. Thread-safe: the
// reader thread reads while the test feeds.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/port_system.h"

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
};

// "COM7" described as `description`.
FakeDevice device(std::string portName, std::string description);

class FakePortSystem final : public PortSystem {
public:
    FakePortSystem();
    ~FakePortSystem() override;

    // ---- script ----
    std::vector<FakeDevice> devices;
    bool deviceSetFails = false;
    std::uint32_t deviceSetError = 13;
    bool deviceSetThrows = false;     // the list cannot be allocated: std::bad_alloc
    std::set<std::string> heldPaths;  // opening these fails (held by another program)
    bool lineSettingsFail = false;
    bool timeoutsFail = false;
    std::uint32_t writeError = 0;  // non-zero: every write fails with it
    std::uint32_t readError = 0;   // non-zero: every read fails with it

    // Bytes the next reads return, in order.
    void feed(const std::vector<std::uint8_t>& bytes);
    // Bytes not yet read.
    std::size_t pending();

    // ---- record ----
    std::vector<std::string> openedPaths();
    std::vector<std::string> appliedModes();
    std::vector<std::vector<std::uint8_t>> writes();  // one entry per write call
    void clearWrites();
    int openPorts();  // opened and not closed
    int readCalls();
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

}  // namespace kx::test
