// Without the pin, a host that calls FreeLibrary while the reader runs (editor
// tools reloading native plug-ins after each play session do) unmaps the code
// under the reader and crashes the process.
#include <windows.h>

#include <atomic>

#include "platform/module_lifetime.h"

namespace kx {

void pinLibraryModule() {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) return;
    HMODULE module = nullptr;
    // Any address inside this module names it.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&pinLibraryModule), &module);
}

}  // namespace kx
