#pragma once
// Diagnostics: short lines for developers. They go to the host's handler when
// it has set one (KXSetDiagnosticHandler), else to standard output, flushed at
// once so that a host (or a test) sees them in order with its own output, and
// on Windows to the debugger output as well.
#include <cstdarg>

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

// Tests observe diagnostics through this hook (called after the text is written).
using DiagnosticObserver = void (*)(const char* text);
void setDiagnosticObserver(DiagnosticObserver observer);

}  // namespace kx
