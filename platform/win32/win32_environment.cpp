#include <windows.h>

#include "platform/environment.h"

namespace kx {

std::optional<std::string> environmentVariable(const char* name) {
    std::string value(256, '\0');
    for (;;) {
        SetLastError(0);
        const DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        // 0 is also the length of a variable set to "": only the error tells.
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string{};
        }
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n is the size needed, its NUL included
    }
}

}  // namespace kx
