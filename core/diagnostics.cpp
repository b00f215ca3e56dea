#include "core/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/diagnostic_output.h"

namespace kx {

namespace {
std::atomic<DiagnosticObserver> observer{nullptr};

// One lock for the handler and for writing: lines from the host's thread and
// the reader never interleave, and a handler that is replaced is not running
// (nor about to run) when the replacement returns, so the host may free what
// `user` points to.
std::mutex outputLock;
DiagnosticHandler handler = nullptr;
void* handlerUser = nullptr;
}  // namespace

void diag(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    {
        std::lock_guard lock(outputLock);
        if (handler != nullptr)
            handler(text, handlerUser);
        else
            writeUnhandledDiagnostic(text);
    }
    if (DiagnosticObserver o = observer.load(std::memory_order_acquire)) o(text);
}

void setDiagnosticHandler(DiagnosticHandler h, void* user) {
    std::lock_guard lock(outputLock);
    handler = h;
    handlerUser = h != nullptr ? user : nullptr;
}

void setDiagnosticObserver(DiagnosticObserver o) { observer.store(o, std::memory_order_release); }

}  // namespace kx
