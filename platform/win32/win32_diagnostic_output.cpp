#include <windows.h>

#include <cstdio>

#include "platform/diagnostic_output.h"

namespace kx {

void writeUnhandledDiagnostic(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    OutputDebugStringA(text);
}

}  // namespace kx
