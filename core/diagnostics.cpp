#include "core/diagnostics.h"

#include <atomic>
#include <cstdio>

#include "platform/diagnostic_output.h"

namespace kx {

namespace {
// Tests' hook: a test seam, set before the lines it watches.
std::atomic<DiagnosticObserver> observer{nullptr};
}  // namespace

void diag(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    {
        DiagnosticOutput& out = diagnosticOutput();
        std::lock_guard lock(out.outputLock);
        if (out.handler != nullptr)
            out.handler(text, out.handlerUser);
        else
            writeUnhandledDiagnostic(text);
    }
    if (DiagnosticObserver o = observer.load(std::memory_order_acquire)) o(text);
}

void setDiagnosticHandler(DiagnosticHandler h, void* user) {
    DiagnosticOutput& out = diagnosticOutput();
    std::lock_guard lock(out.outputLock);
    out.handler = h;
    out.handlerUser = h != nullptr ? user : nullptr;
}

void setDiagnosticObserver(DiagnosticObserver o) { observer.store(o, std::memory_order_release); }

}  // namespace kx
