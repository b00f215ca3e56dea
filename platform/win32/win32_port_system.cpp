// Serial ports on Windows: SetupAPI lists the present Ports-class devices
// with their "PortName" value, device description and hardware IDs; the port
// itself is an overlapped comm handle with all five time-outs at 1 ms.
//
// Overlapped, because Windows runs the I/O of a handle opened without
// FILE_FLAG_OVERLAPPED one operation at a time: a write from the host's thread
// would wait behind the reader's pending read, up to the 65 ms of an empty
// read. The reader's read waits on its completion and on a stop event;
// interruptRead and closePort end it at once with CancelIoEx. A write waits
// only for its own completion, which the write time-outs bound.
#include <windows.h>
// windows.h first: setupapi.h needs its types.
#include <setupapi.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/port_system.h"
#include "platform/win32/win32_serial_calls.h"

namespace kx {

namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: the Ports (COM & LPT) device class.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

constexpr DWORD kDcbLength = 28;
static_assert(sizeof(DCB) == kDcbLength);

// Flow control stays off; these only keep SetCommState from refusing the
// block (XonChar equal to XoffChar is invalid, and Windows has binary mode only).
constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;

// A write of n bytes is given n + 1 ms by its time-outs, which expire on the
// system timer tick (about 15.6 ms) and, on some adapters, after the latency
// timer (16 ms). Past this much more the write is cut short: only a driver
// that ignores its time-outs gets there.
constexpr DWORD kWriteGuardSlackMs = 100;

const Win32SerialCalls kKernelCalls = {
    ::CreateFileA, ::SetCommState,        ::SetCommTimeouts, ::ReadFile,
    ::WriteFile,   ::GetOverlappedResult, ::CancelIoEx,      ::CloseHandle,
};
std::atomic<const Win32SerialCalls*> installedCalls{&kKernelCalls};

const Win32SerialCalls& calls() { return *installedCalls.load(std::memory_order_acquire); }

thread_local std::uint32_t lastErrorCode = 0;

std::uint32_t captureLastError() {
    lastErrorCode = GetLastError();
    return lastErrorCode;
}

HANDLE toHandle(PortHandle port) { return reinterpret_cast<HANDLE>(port); }

class Win32DeviceSet final : public SerialDeviceSet {
public:
    explicit Win32DeviceSet(HDEVINFO set) : set_(set) {}
    ~Win32DeviceSet() override {
        closeHardwareKey();
        SetupDiDestroyDeviceInfoList(set_);
    }
    Win32DeviceSet(const Win32DeviceSet&) = delete;
    Win32DeviceSet& operator=(const Win32DeviceSet&) = delete;

    bool selectDevice(std::uint32_t index) override {
        closeHardwareKey();
        std::memset(&device_, 0, sizeof device_);
        device_.cbSize = sizeof device_;
        selected_ = SetupDiEnumDeviceInfo(set_, index, &device_) != FALSE;
        return selected_;
    }

    bool openHardwareKey() override {
        closeHardwareKey();
        if (!selected_) return false;
        const HKEY key =
            SetupDiOpenDevRegKey(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE) {
            captureLastError();
            return false;
        }
        key_ = key;
        return true;
    }

    std::uint32_t queryPortName(std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override {
        DWORD valueType = 0;
        DWORD valueSize = *size;
        const LSTATUS status = RegQueryValueExA(key_, "PortName", nullptr, &valueType, data, &valueSize);
        *type = valueType;
        *size = valueSize;
        return static_cast<std::uint32_t>(status);
    }

    void closeHardwareKey() override {
        if (key_ == nullptr) return;
        RegCloseKey(key_);
        key_ = nullptr;
    }

    std::uint32_t readDescription(std::uint32_t* type, std::uint8_t* buffer, std::uint32_t bufferSize,
                                  std::uint32_t* required) override {
        DWORD valueType = 0;
        DWORD needed = 0;
        const BOOL ok = SetupDiGetDeviceRegistryPropertyA(set_, &device_, SPDRP_DEVICEDESC, &valueType,
                                                          buffer, bufferSize, &needed);
        *type = valueType;
        *required = needed;
        return ok ? 0 : captureLastError();
    }

    std::vector<std::string> readHardwareIds() override {
        DWORD valueType = 0;
        DWORD needed = 0;
        SetupDiGetDeviceRegistryPropertyA(set_, &device_, SPDRP_HARDWAREID, &valueType, nullptr, 0, &needed);
        if (needed == 0) return {};
        std::vector<char> buffer(needed + 2, '\0');  // room for the list's two NULs whatever was stored
        if (!SetupDiGetDeviceRegistryPropertyA(set_, &device_, SPDRP_HARDWAREID, &valueType,
                                               reinterpret_cast<BYTE*>(buffer.data()), needed, nullptr) ||
            valueType != REG_MULTI_SZ)
            return {};
        std::vector<std::string> ids;
        for (const char* id = buffer.data(); *id != '\0'; id += std::strlen(id) + 1) ids.emplace_back(id);
        return ids;
    }

private:
    HDEVINFO set_;
    SP_DEVINFO_DATA device_{};
    bool selected_ = false;
    HKEY key_ = nullptr;
};

class Win32PortSystem final : public PortSystem {
public:
    std::unique_ptr<SerialDeviceSet> openDeviceSet() override {
        const HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE) {
            captureLastError();
            return nullptr;
        }
        return std::make_unique<Win32DeviceSet>(set);
    }

    PortHandle openPort(const char* path) override {
        const HANDLE port = calls().createFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_OVERLAPPED, nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            captureLastError();
            return kNoPort;
        }
        return reinterpret_cast<PortHandle>(port);
    }

    // A cleared control block built from the mode text, then made one that
    // every driver takes: no flow control, and nothing else the mode text
    // does not say.
    bool applyLineSettings(PortHandle port, const char* mode) override {
        DCB control;
        std::memset(&control, 0, sizeof control);
        control.DCBlength = kDcbLength;
        if (!BuildCommDCBA(mode, &control)) {
            captureLastError();
            return false;
        }
        control.fBinary = TRUE;
        control.XonChar = kXonChar;
        control.XoffChar = kXoffChar;
        if (!calls().setCommState(toHandle(port), &control)) {
            captureLastError();
            return false;
        }
        return true;
    }

    bool applyTimeouts(PortHandle port) override {
        COMMTIMEOUTS timeouts;
        timeouts.ReadIntervalTimeout = 1;
        timeouts.ReadTotalTimeoutMultiplier = 1;
        timeouts.ReadTotalTimeoutConstant = 1;
        timeouts.WriteTotalTimeoutMultiplier = 1;
        timeouts.WriteTotalTimeoutConstant = 1;
        if (!calls().setCommTimeouts(toHandle(port), &timeouts)) {
            captureLastError();
            return false;
        }
        return true;
    }

    // One reader at a time (the reader thread): the read event is its own.
    IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) override {
        const HANDLE handle = toHandle(port);
        const std::uint32_t closesBefore = closes_.load(std::memory_order_acquire);
        OVERLAPPED overlapped{};
        overlapped.hEvent = readEvent_;
        bool cancelled = false;
        if (!calls().readFile(handle, buffer, size, nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING)
                return readOutcome(false, 0, error, closes_.load(std::memory_order_acquire) != closesBefore);
            const HANDLE waits[2] = {readEvent_, stopEvent_};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                calls().cancelIoEx(handle, &overlapped);
                cancelled = true;
            }
        }
        // The OVERLAPPED must not go out of scope before the read is over:
        // this waits for its completion, cancelled or not.
        DWORD count = 0;
        const BOOL done = calls().getOverlappedResult(handle, &overlapped, &count, TRUE);
        const DWORD error = done ? 0 : GetLastError();
        return readOutcome(done != FALSE, count, error,
                           cancelled || closes_.load(std::memory_order_acquire) != closesBefore);
    }

    IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) override {
        std::lock_guard lock(writeMutex_);
        const HANDLE handle = toHandle(port);
        OVERLAPPED overlapped{};
        overlapped.hEvent = writeEvent_;
        bool cutShort = false;
        if (!calls().writeFile(handle, data, size, nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) return ioError(error);
            if (WaitForSingleObject(writeEvent_, size + 1 + kWriteGuardSlackMs) != WAIT_OBJECT_0) {
                calls().cancelIoEx(handle, &overlapped);
                cutShort = true;
            }
        }
        DWORD count = 0;
        if (calls().getOverlappedResult(handle, &overlapped, &count, TRUE)) return IoResult{true, count, 0};
        const DWORD error = GetLastError();
        // A write that ran out of its time-outs ended by itself, as on
        // Windows, where it completes with success: its count tells how much
        // went out. One cut short here did not end by itself, and is reported
        // as timed out.
        if (error == ERROR_TIMEOUT && !cutShort) return IoResult{true, count, 0};
        return ioError(cutShort && error == ERROR_OPERATION_ABORTED ? ERROR_TIMEOUT : error);
    }

    void closePort(PortHandle port) override {
        closes_.fetch_add(1, std::memory_order_acq_rel);
        calls().cancelIoEx(toHandle(port), nullptr);
        calls().closeHandle(toHandle(port));
    }

    void interruptRead() override { SetEvent(stopEvent_); }

    std::uint32_t lastError() override { return lastErrorCode; }

private:
    static IoResult ioError(DWORD error) {
        lastErrorCode = error;
        return IoResult{false, 0, error};
    }

    // How a read ended, in the terms of the logic: a read that ran out of its
    // time-outs is a read of what came (Windows completes it with success, wine
    // with ERROR_TIMEOUT, some drivers with ERROR_SEM_TIMEOUT), and so is one
    // this layer cancelled. Everything else failed, ERROR_OPERATION_ABORTED
    // included when the cancel was not ours: some drivers end the reads of an
    // unplugged adapter with it.
    static IoResult readOutcome(bool done, DWORD count, DWORD error, bool cancelledHere) {
        if (done || error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT ||
            (error == ERROR_OPERATION_ABORTED && cancelledHere))
            return IoResult{true, count, 0};
        return ioError(error);
    }

    // Auto-reset: an interrupt with no read pending ends the next one at once.
    HANDLE stopEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Manual-reset, as GetOverlappedResult needs; ReadFile and WriteFile reset them.
    HANDLE readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::mutex writeMutex_;
    std::atomic<std::uint32_t> closes_{0};
};

}  // namespace

PortSystem& platformPortSystem() {
    // Never destroyed: at process exit Windows has already ended the reader
    // wherever it was, and nothing of the port is left to release.
    static Win32PortSystem& system = *new Win32PortSystem;
    return system;
}

void setWin32SerialCalls(const Win32SerialCalls* replacement) {
    installedCalls.store(replacement ? replacement : &kKernelCalls, std::memory_order_release);
}

}  // namespace kx
