#include "support/fake_port_system.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#if defined(_WIN32)
#include "platform/win32/win32_serial_calls.h"
#endif

namespace kx::test {

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;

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
    std::vector<std::string> readHardwareIds() override { return selected_->hardwareIds; }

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

int FakePortSystem::readsInProgress() {
    std::lock_guard lock(mutex_);
    return readsInProgress_;
}

void FakePortSystem::unplug(std::uint32_t error) {
    {
        std::lock_guard lock(mutex_);
        unplugged_ = true;
        unplugError_ = error;
        dead_.insert(open_.begin(), open_.end());
    }
    arrived_.notify_all();
}

void FakePortSystem::replaceDevices(std::vector<FakeDevice> list) {
    std::lock_guard lock(mutex_);
    devices = std::move(list);
}

void FakePortSystem::limitWrites(std::deque<std::uint32_t> limits) {
    std::lock_guard lock(mutex_);
    writeLimits = std::move(limits);
}

void FakePortSystem::replug() {
    std::lock_guard lock(mutex_);
    unplugged_ = false;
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
    if (unplugged_) {
        lastError_ = kErrorFileNotFound;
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
    if (!open_.count(port)) return IoResult{false, 0, kErrorInvalidHandle};
    if (dead_.count(port)) return IoResult{false, 0, unplugError_};
    if (readError != 0) return IoResult{false, 0, readError};
    ++readsInProgress_;
    if (readsInProgress_ > maxConcurrentReads_) maxConcurrentReads_ = readsInProgress_;
    arrived_.wait_for(lock, emptyReadTime,
                      [&] { return !inbound_.empty() || interrupted_ || dead_.count(port) != 0; });
    --readsInProgress_;
    interrupted_ = false;
    if (dead_.count(port)) return IoResult{false, 0, unplugError_};
    std::uint32_t n = 0;
    while (n < size && !inbound_.empty()) {
        buffer[n++] = inbound_.front();
        inbound_.pop_front();
    }
    return IoResult{true, n, 0};
}

IoResult FakePortSystem::writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) {
    std::lock_guard lock(mutex_);
    if (!open_.count(port)) return IoResult{false, 0, kErrorInvalidHandle};
    if (dead_.count(port)) return IoResult{false, 0, unplugError_};
    if (writeError != 0) return IoResult{false, 0, writeError};
    std::uint32_t taken = size;
    if (!writeLimits.empty()) {
        taken = std::min(size, writeLimits.front());
        writeLimits.pop_front();
    }
    writes_.emplace_back(data, data + taken);
    return IoResult{true, taken, 0};
}

void FakePortSystem::closePort(PortHandle port) {
    std::lock_guard lock(mutex_);
    open_.erase(port);
    dead_.erase(port);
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

#if defined(_WIN32)

// One overlapped operation: a read runs on a thread of its own against the
// device (which blocks as a driver would); a write completes at once unless
// writes stall.
struct FakeWin32Port::Op {
    Op(HANDLE f, OVERLAPPED* o, bool read) : file(f), overlapped(o), isRead(read) {}
    HANDLE file;
    OVERLAPPED* overlapped;
    bool isRead;
    bool done = false;
    bool cancelled = false;
    BOOL ok = FALSE;
    DWORD count = 0;
    DWORD error = 0;
    std::thread worker;
};

namespace {

FakeWin32Port* model = nullptr;
constexpr std::uintptr_t kFakeHandleBase = 0x40000000;  // far above the handles Windows hands out

HANDLE toFakeHandle(PortHandle port) {
    return reinterpret_cast<HANDLE>(kFakeHandleBase + static_cast<std::uintptr_t>(port) * 4);
}
bool isFakeHandle(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h) >= kFakeHandleBase; }
PortHandle toPort(HANDLE h) {
    return static_cast<PortHandle>((reinterpret_cast<std::uintptr_t>(h) - kFakeHandleBase) / 4);
}

constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kIoIncomplete = 996;
constexpr DWORD kNotFound = 1168;

}  // namespace

// The kernel32 stand-ins; each works on the installed model.
struct FakeWin32Calls {
    static FakeWin32Port& m() { return *model; }

    static HANDLE WINAPI createFile(LPCSTR path, DWORD, DWORD share, LPSECURITY_ATTRIBUTES, DWORD,
                                    DWORD flags, HANDLE) {
        const PortHandle port = m().device_.openPort(path);
        std::lock_guard lock(m().mutex_);
        m().openFlags_ = flags;
        m().openShareMode_ = share;
        if (port == kNoPort) {
            SetLastError(m().device_.lastError());
            return INVALID_HANDLE_VALUE;
        }
        if ((flags & FILE_FLAG_OVERLAPPED) == 0) m().synchronousHandles_.insert(port);
        return toFakeHandle(port);
    }

    static BOOL WINAPI setCommState(HANDLE, LPDCB control) {
        std::lock_guard lock(m().mutex_);
        m().controlBlock_ = *control;
        if (control->XonChar == control->XoffChar || !control->fBinary) {
            SetLastError(kInvalidParameter);
            return FALSE;
        }
        return TRUE;
    }

    static BOOL WINAPI setCommTimeouts(HANDLE, LPCOMMTIMEOUTS) { return TRUE; }

    static bool synchronous(HANDLE h) {
        std::lock_guard lock(m().mutex_);
        return m().synchronousHandles_.count(toPort(h)) != 0;
    }

    // A synchronous call's end. Given an OVERLAPPED on a handle without
    // FILE_FLAG_OVERLAPPED, Windows still runs the call to its end first, then
    // signals the event; GetOverlappedResult reports the same outcome.
    static BOOL finish(HANDLE h, bool isRead, const IoResult& r, DWORD* count, OVERLAPPED* overlapped) {
        if (count) *count = r.ok ? r.count : 0;
        if (overlapped != nullptr) {
            auto* op = new FakeWin32Port::Op{h, overlapped, isRead};
            op->ok = r.ok ? TRUE : FALSE;
            op->count = r.ok ? r.count : 0;
            op->error = r.error;
            op->done = true;
            std::lock_guard lock(m().mutex_);
            m().ops_.push_back(op);
            SetEvent(overlapped->hEvent);
        }
        if (!r.ok) SetLastError(r.error);
        return r.ok ? TRUE : FALSE;
    }

    static BOOL WINAPI readFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD count, LPOVERLAPPED overlapped) {
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        if (overlapped == nullptr || synchronous(h)) {
            std::lock_guard io(m().synchronousIo_);
            return finish(h, true, m().device_.readPort(toPort(h), bytes, size), count, overlapped);
        }
        ResetEvent(overlapped->hEvent);
        auto* op = new FakeWin32Port::Op{h, overlapped, true};
        {
            std::lock_guard lock(m().mutex_);
            m().ops_.push_back(op);
        }
        op->worker = std::thread([op, h, bytes, size] {
            const IoResult r = m().device_.readPort(toPort(h), bytes, size);
            std::lock_guard lock(m().mutex_);
            op->count = r.ok ? r.count : 0;
            if (!r.ok) {
                op->error = r.error;
            } else if (op->cancelled && r.count == 0) {
                op->error = ERROR_OPERATION_ABORTED;
            } else if (r.count < size && m().readTimeoutError != 0) {
                op->error = m().readTimeoutError;
            } else {
                op->ok = TRUE;
            }
            op->done = true;
            SetEvent(op->overlapped->hEvent);
            m().changed_.notify_all();
        });
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    static BOOL WINAPI writeFile(HANDLE h, LPCVOID data, DWORD size, LPDWORD count, LPOVERLAPPED overlapped) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (overlapped == nullptr || synchronous(h)) {
            // Behind any I/O still running on the handle: the one-at-a-time rule.
            std::lock_guard io(m().synchronousIo_);
            return finish(h, false, m().device_.writePort(toPort(h), bytes, size), count, overlapped);
        }
        ResetEvent(overlapped->hEvent);
        auto* op = new FakeWin32Port::Op{h, overlapped, false};
        std::lock_guard lock(m().mutex_);
        m().ops_.push_back(op);
        if (!m().writesStall) {
            const IoResult r = m().device_.writePort(toPort(h), bytes, size);
            op->ok = r.ok ? TRUE : FALSE;
            op->count = r.ok ? r.count : 0;
            op->error = r.error;
            op->done = true;
            SetEvent(overlapped->hEvent);
        }
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    static BOOL WINAPI getOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD count, BOOL wait) {
        std::unique_lock lock(m().mutex_);
        auto it = std::find_if(m().ops_.begin(), m().ops_.end(),
                               [&](const FakeWin32Port::Op* op) { return op->overlapped == overlapped; });
        if (it == m().ops_.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        FakeWin32Port::Op* op = *it;
        if (!op->done && !wait) {
            SetLastError(kIoIncomplete);
            return FALSE;
        }
        m().changed_.wait(lock, [&] { return op->done; });
        m().ops_.erase(it);
        lock.unlock();
        if (op->worker.joinable()) op->worker.join();
        const BOOL ok = op->ok;
        *count = op->count;
        if (!ok) SetLastError(op->error);
        delete op;
        return ok;
    }

    static BOOL WINAPI cancelIoEx(HANDLE h, LPOVERLAPPED overlapped) {
        std::lock_guard lock(m().mutex_);
        bool found = false;
        for (FakeWin32Port::Op* op : m().ops_) {
            if (op->file != h || op->done || (overlapped != nullptr && op->overlapped != overlapped))
                continue;
            found = true;
            op->cancelled = true;
            if (op->isRead) {
                m().device_.interruptRead();
            } else {
                op->error = ERROR_OPERATION_ABORTED;
                op->done = true;
                SetEvent(op->overlapped->hEvent);
            }
        }
        m().changed_.notify_all();
        if (!found) {
            SetLastError(kNotFound);
            return FALSE;
        }
        ++m().cancels_;
        return TRUE;
    }

    static BOOL WINAPI closeHandle(HANDLE h) {
        if (!isFakeHandle(h)) return CloseHandle(h);
        m().device_.closePort(toPort(h));
        std::lock_guard lock(m().mutex_);
        m().synchronousHandles_.erase(toPort(h));
        return TRUE;
    }
};

namespace {
constexpr Win32SerialCalls kModelCalls = {
    FakeWin32Calls::createFile, FakeWin32Calls::setCommState, FakeWin32Calls::setCommTimeouts,
    FakeWin32Calls::readFile,   FakeWin32Calls::writeFile,    FakeWin32Calls::getOverlappedResult,
    FakeWin32Calls::cancelIoEx, FakeWin32Calls::closeHandle,
};
}  // namespace

FakeWin32Port::FakeWin32Port(FakePortSystem& device) : device_(device) {
    model = this;
    setWin32SerialCalls(&kModelCalls);
}

FakeWin32Port::~FakeWin32Port() {
    setWin32SerialCalls(nullptr);
    // Reads nobody collected: end them, then let their threads go.
    std::vector<Op*> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(ops_);
    }
    for (Op* op : left) {
        device_.interruptRead();
        if (op->worker.joinable()) op->worker.join();
        delete op;
    }
    model = nullptr;
}

std::uint32_t FakeWin32Port::openFlags() {
    std::lock_guard lock(mutex_);
    return openFlags_;
}

std::uint32_t FakeWin32Port::openShareMode() {
    std::lock_guard lock(mutex_);
    return openShareMode_;
}

DCB FakeWin32Port::lastControlBlock() {
    std::lock_guard lock(mutex_);
    return controlBlock_;
}

int FakeWin32Port::pendingReads() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(ops_.begin(), ops_.end(), [](const Op* op) { return op->isRead && !op->done; }));
}

int FakeWin32Port::cancels() {
    std::lock_guard lock(mutex_);
    return cancels_;
}

#endif  // _WIN32

}  // namespace kx::test
