#pragma once
// Diagnostics: short lines for developers. They go to the host's handler when
// it has set one (KXSetDiagnosticHandler), else to standard output, flushed at
// once so that a host (or a test) sees them in order with its own output, and
// on Windows to the debugger output as well.
#include <cstdarg>
#include <mutex>

namespace kx {

// printf-style; the text is written exactly as formatted (no line end added).
void diag(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The host's handler; null writes to standard output again. Once this returns,
// the previous handler is never called again.
using DiagnosticHandler = void (*)(const char* line, void* user);
void setDiagnosticHandler(DiagnosticHandler handler, void* user);

// Where the lines go. Set on the host's thread (KXSetDiagnosticHandler); every
// thread writes through it. One lock for the handler and for writing: lines
// from the host's thread and the reader never interleave, and a handler that
// is replaced is not running (nor about to run) when the replacement returns,
// so the host may free what `user` points to. KXInit leaves it alone.
struct DiagnosticOutput {
    std::mutex outputLock;
    DiagnosticHandler handler = nullptr;  // guarded by outputLock
    void* handlerUser = nullptr;          // guarded by outputLock
};
// The plugin's (plugin/plugin.cpp).
DiagnosticOutput& diagnosticOutput();

// Tests observe diagnostics through this hook (called after the text is written).
using DiagnosticObserver = void (*)(const char* text);
void setDiagnosticObserver(DiagnosticObserver observer);

}  // namespace kx
