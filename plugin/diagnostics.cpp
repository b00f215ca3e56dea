#include "plugin/diagnostics.h"

#include <atomic>
#include <cstdio>

namespace kx {

namespace {
std::atomic<DiagnosticObserver> observer{nullptr};
}

void diag(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
    if (DiagnosticObserver o = observer.load(std::memory_order_acquire)) o(text);
}

void setDiagnosticObserver(DiagnosticObserver o) { observer.store(o, std::memory_order_release); }

}  // namespace kx
