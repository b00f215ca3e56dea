// Serial ports on Windows: SetupAPI lists the present Ports-class devices
// with their "PortName" value and device description; the port itself is a
// synchronous comm handle with all five time-outs at 1 ms.
//
// A read pending when the port is closed is not cut short: neither
// CloseHandle nor CancelIoEx releases a synchronous ReadFile everywhere, and
// with these time-outs every read returns within 65 ms anyway.
#include <windows.h>
// windows.h first: setupapi.h needs its types.
#include <setupapi.h>

#include <cstring>
#include <memory>

#include "platform/port_system.h"

namespace kx {

namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: the Ports (COM & LPT) device class.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

constexpr DWORD kDcbLength = 28;
static_assert(sizeof(DCB) == kDcbLength);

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
        const HANDLE port =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            captureLastError();
            return kNoPort;
        }
        return reinterpret_cast<PortHandle>(port);
    }

    // A cleared control block built from the mode text alone: no flow
    // control, and nothing the mode text does not say.
    bool applyLineSettings(PortHandle port, const char* mode) override {
        DCB control;
        std::memset(&control, 0, sizeof control);
        control.DCBlength = kDcbLength;
        if (!BuildCommDCBA(mode, &control) || !SetCommState(toHandle(port), &control)) {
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
        if (!SetCommTimeouts(toHandle(port), &timeouts)) {
            captureLastError();
            return false;
        }
        return true;
    }

    IoResult readPort(PortHandle port, std::uint8_t* buffer, std::uint32_t size) override {
        DWORD count = 0;
        if (!ReadFile(toHandle(port), buffer, size, &count, nullptr))
            return IoResult{false, 0, captureLastError()};
        return IoResult{true, count, 0};
    }

    IoResult writePort(PortHandle port, const std::uint8_t* data, std::uint32_t size) override {
        DWORD count = 0;
        if (!WriteFile(toHandle(port), data, size, &count, nullptr))
            return IoResult{false, 0, captureLastError()};
        return IoResult{true, count, 0};
    }

    void closePort(PortHandle port) override { CloseHandle(toHandle(port)); }

    void interruptRead() override {}

    std::uint32_t lastError() override { return lastErrorCode; }
};

}  // namespace

PortSystem& platformPortSystem() {
    static Win32PortSystem system;
    return system;
}

}  // namespace kx
