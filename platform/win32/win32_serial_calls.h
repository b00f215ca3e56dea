#pragma once
// The kernel32 calls the win32 port system makes on a port handle, in one
// table, so that a test can put a model of a device and of Windows' I/O rules
// in their place (tests/support/fake_port_system.h). Events, waits and the
// last error stay the real ones.
#include <windows.h>

namespace kx {

struct Win32SerialCalls {
    decltype(&::CreateFileA) createFile;
    decltype(&::SetCommState) setCommState;
    decltype(&::SetCommTimeouts) setCommTimeouts;
    decltype(&::ReadFile) readFile;
    decltype(&::WriteFile) writeFile;
    decltype(&::GetOverlappedResult) getOverlappedResult;
    decltype(&::CancelIoEx) cancelIoEx;
    decltype(&::CloseHandle) closeHandle;
};

// Installs a test's calls; null restores kernel32's. Only while no port is open.
void setWin32SerialCalls(const Win32SerialCalls* calls);

}  // namespace kx
