// Host services on Windows: the performance counter, the debugger output, the
// first video controller's driver version through WMI, the headset runtime's
// version from the registry, and the key state of the calling thread.
#include <windows.h>
// windows.h first: the COM headers need its types.
#include <oleauto.h>
#include <wbemidl.h>

#include <cstring>

#include "platform/host_system.h"
#include "platform/win32/win32_host_queries.h"

namespace kx {

namespace {

constexpr const char* kRuntimeKey = "SOFTWARE\\Wow6432Node\\Oculus VR, LLC\\Oculus Runtime\\";
constexpr const char* kRuntimeValue = "Version";
constexpr DWORD kTextSize = 256;
// How long the game's thread may wait for the first video controller. WMI
// normally answers within a fraction of a second, a cold start of its service
// within a few; a provider that hangs would otherwise hold the frame for ever.
constexpr LONG kControllerWaitMs = 3000;
// Returns at once with an enumerator whose Next waits (bounded); without it
// ExecQuery itself would wait for the whole result, with no bound.
constexpr LONG kQueryFlags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY;

// {4590F811-1D3A-11D0-891F-00AA004B2E24} and {DC12A687-737F-11CF-884D-00AA004B2E24}.
constexpr CLSID kWbemLocatorClass = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr IID kWbemLocatorInterface = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

template <class T>
void release(T*& object) {
    if (object == nullptr) return;
    object->Release();
    object = nullptr;
}

// Everything one driver-version query obtains, released in any case.
struct WmiQuery {
    bool comStarted = false;
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* results = nullptr;
    IWbemClassObject* controller = nullptr;
    VARIANT driverVersion;
    BSTR nameSpace = SysAllocString(L"\\\\.\\root\\cimv2");
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"select * from Win32_VideoController");

    WmiQuery() { VariantInit(&driverVersion); }
    ~WmiQuery() {
        release(controller);
        release(results);
        release(services);
        release(locator);
        VariantClear(&driverVersion);
        SysFreeString(nameSpace);
        SysFreeString(language);
        SysFreeString(query);
        if (comStarted) CoUninitialize();
    }
    WmiQuery(const WmiQuery&) = delete;
    WmiQuery& operator=(const WmiQuery&) = delete;

    // The first controller's "DriverVersion", or null.
    const wchar_t* run() {
        // Failing here (COM already started in another mode on this thread)
        // does not stop the query; only the matching CoUninitialize is left out.
        comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        if (FAILED(CoCreateInstance(kWbemLocatorClass, nullptr, CLSCTX_INPROC_SERVER, kWbemLocatorInterface,
                                    reinterpret_cast<void**>(&locator))))
            return nullptr;
        if (FAILED(
                locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)))
            return nullptr;
        CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DEFAULT);
        if (FAILED(services->ExecQuery(language, query, kQueryFlags, nullptr, &results))) return nullptr;
        ULONG returned = 0;
        // WBEM_S_TIMEDOUT is a success code with nothing returned.
        if (FAILED(results->Next(kControllerWaitMs, 1, &controller, &returned)) || returned == 0)
            return nullptr;
        if (FAILED(controller->Get(L"DriverVersion", 0, &driverVersion, nullptr, nullptr))) return nullptr;
        if (driverVersion.vt != VT_BSTR || driverVersion.bstrVal == nullptr) return nullptr;
        return driverVersion.bstrVal;
    }
};

class Win32HostSystem final : public HostSystem {
public:
    bool counterFrequency(std::int64_t& ticksPerSecond) override {
        LARGE_INTEGER frequency;
        if (!QueryPerformanceFrequency(&frequency)) return false;
        ticksPerSecond = frequency.QuadPart;
        return true;
    }

    std::int64_t counter() override {
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        return count.QuadPart;
    }

    void debugOutput(const char* text) override { OutputDebugStringA(text); }

    // The first version read is kept: the driver does not change under a
    // running game, and later calls then cost nothing on the game's thread.
    void graphicsDriverVersion(char* buffer, std::size_t size) override {
        if (driverVersionKnown_) {
            copyDriverVersion(buffer, size);
            return;
        }
        ++wmiQueries_;
        WmiQuery wmi;
        const wchar_t* version = wmi.run();
        if (version == nullptr) return;
        // Converted aside first: a text that does not fit leaves the previous
        // one in place instead of a cut, unterminated one.
        if (WideCharToMultiByte(CP_ACP, 0, version, -1, driverVersion_, sizeof driverVersion_, nullptr,
                                nullptr) == 0)
            return;
        driverVersionKnown_ = true;
        copyDriverVersion(buffer, size);
    }

    std::uint32_t wmiQueries() const { return wmiQueries_; }

    bool headsetRuntimeVersion(char* buffer, std::size_t size) override {
        DWORD dataSize = size < kTextSize ? static_cast<DWORD>(size) : kTextSize;
        return RegGetValueA(HKEY_LOCAL_MACHINE, kRuntimeKey, kRuntimeValue, RRF_RT_REG_SZ, nullptr, buffer,
                            &dataSize) == ERROR_SUCCESS;
    }

    bool keyDown(int virtualKey) override { return (GetKeyState(virtualKey) & 0x8000) != 0; }

private:
    void copyDriverVersion(char* buffer, std::size_t size) const {
        const std::size_t n = std::strlen(driverVersion_);
        if (n < size) std::memcpy(buffer, driverVersion_, n + 1);
    }

    // Host thread only, as every host query.
    bool driverVersionKnown_ = false;
    char driverVersion_[kTextSize] = {};
    std::uint32_t wmiQueries_ = 0;
};

Win32HostSystem& win32Host() {
    static Win32HostSystem system;
    return system;
}

}  // namespace

HostSystem& platformHostSystem() { return win32Host(); }

std::uint32_t wmiQueriesRun() { return win32Host().wmiQueries(); }

}  // namespace kx
