#include "support/fake_port_system.h"

#include <chrono>
#include <cstring>
#include <new>

namespace kx::test {

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
// Shorter than the real 65 ms so that lifecycle tests run quickly; the logic
// only relies on a read ending by itself.
constexpr auto kEmptyReadTime = std::chrono::milliseconds(5);

class FakeDeviceSet final : public SerialDeviceSet {
public:
    explicit FakeDeviceSet(std::vector<FakeDevice> devices) : devices_(std::move(devices)) {}

    bool selectDevice(std::uint32_t index) override {
        if (index >= devices_.size()) return false;
        selected_ = &devices_[index];
        return true;
    }
    bool openHardwareKey() override { return selected_->keyOpens; }
    std::uint32_t queryPortName(std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override {
        if (!selected_->portNameReadable) return kErrorFileNotFound;
        *type = selected_->portNameType;
        std::string value = selected_->portName;
        const std::uint32_t needed =
            static_cast<std::uint32_t>(value.size() + (selected_->portNameHasNul ? 1 : 0));
        if (data == nullptr) {
            *size = needed;
            return 0;
        }
        if (*size < needed) {
            *size = needed;
            return kErrorMoreData;
        }
        std::memcpy(data, value.c_str(), needed);
        *size = needed;
        return 0;
    }
    void closeHardwareKey() override {}
    std::uint32_t readDescription(std::uint32_t* type, std::uint8_t* buffer, std::uint32_t bufferSize,
                                  std::uint32_t* required) override {
        if (!selected_->descriptionReadable) return 13;
        *type = selected_->descriptionType;
        const auto needed = static_cast<std::uint32_t>(selected_->description.size() + 1);
        *required = needed;
        if (buffer == nullptr || bufferSize < needed) return kErrorInsufficientBuffer;
        std::memcpy(buffer, selected_->description.c_str(), needed);
        return 0;
    }

private:
    std::vector<FakeDevice> devices_;
    const FakeDevice* selected_ = nullptr;
};

}  // namespace

FakeDevice device(std::string portName, std::string description) {
    FakeDevice d;
    d.portName = std::move(portName);
    d.description = std::move(description);
    return d;
}

FakePortSystem::FakePortSystem() = default;
FakePortSystem::~FakePortSystem() = default;

void FakePortSystem::feed(const std::vector<std::uint8_t>& bytes) {
    {
        std::lock_guard lock(mutex_);
        inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    }
    arrived_.notify_all();
}

std::size_t FakePortSystem::pending() {
    std::lock_guard lock(mutex_);
    return inbound_.size();
}

std::vector<std::string> FakePortSystem::openedPaths() {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> FakePortSystem::appliedModes() {
    std::lock_guard lock(mutex_);
    return modes_;
}

std::vector<std::vector<std::uint8_t>> FakePortSystem::writes() {
    std::lock_guard lock(mutex_);
    return writes_;
}

void FakePortSystem::clearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
}

int FakePortSystem::openPorts() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

int FakePortSystem::readCalls() {
    std::lock_guard lock(mutex_);
    return readCalls_;
}

int FakePortSystem::maxConcurrentReads() {
    std::lock_guard lock(mutex_);
    return maxConcurrentReads_;
}

std::unique_ptr<SerialDeviceSet> FakePortSystem::openDeviceSet() {
    std::lock_guard lock(mutex_);
    if (deviceSetThrows) throw std::bad_alloc();
    if (deviceSetFails) {
        lastError_ = deviceSetError;
        return nullptr;
    }
    return std::make_unique<FakeDeviceSet>(devices);
}

PortHandle FakePortSystem::openPort(const char* path) {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    if (heldPaths.count(path)) {
        lastError_ = kErrorAccessDenied;
        return kNoPort;
    }
    const PortHandle h = nextHandle_++;
    open_.insert(h);
    return h;
}

bool FakePortSystem::applyLineSettings(PortHandle, const char* mode) {
    std::lock_guard lock(mutex_);
    modes_.push_back(mode);
    return !lineSettingsFail;
}

bool FakePortSystem::applyTimeouts(PortHandle) {
    std::lock_guard lock(mutex_);
    return !timeoutsFail;
}

IoResult FakePortSystem::readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) {
    std::unique_lock lock(mutex_);
    ++readCalls_;
    if (!open_.count(port)) return IoResult{false, 0, 6};  // ERROR_INVALID_HANDLE
    if (readError != 0) return IoResult{false, 0, readError};
    ++readsInProgress_;
    if (readsInProgress_ > maxConcurrentReads_) maxConcurrentReads_ = readsInProgress_;
    arrived_.wait_for(lock, kEmptyReadTime, [&] { return !inbound_.empty() || interrupted_; });
    --readsInProgress_;
    interrupted_ = false;
    std::uint32_t n = 0;
    while (n < size && !inbound_.empty()) {
        buffer[n++] = inbound_.front();
        inbound_.pop_front();
    }
    return IoResult{true, n, 0};
}

IoResult FakePortSystem::writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) {
    std::lock_guard lock(mutex_);
    if (!open_.count(port)) return IoResult{false, 0, 6};
    if (writeError != 0) return IoResult{false, 0, writeError};
    writes_.emplace_back(data, data + size);
    return IoResult{true, size, 0};
}

void FakePortSystem::closePort(PortHandle port) {
    std::lock_guard lock(mutex_);
    open_.erase(port);
}

void FakePortSystem::interruptRead() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    arrived_.notify_all();
}

std::uint32_t FakePortSystem::lastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
}

ScopedFakePorts::ScopedFakePorts() { setPortSystem(&ports_); }
ScopedFakePorts::~ScopedFakePorts() { setPortSystem(nullptr); }

}  // namespace kx::test
