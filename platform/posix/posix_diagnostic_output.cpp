#include <cstdio>

#include "platform/diagnostic_output.h"

namespace kx {

void writeUnhandledDiagnostic(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace kx
