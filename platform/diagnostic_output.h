#pragma once
// Where a diagnostic line goes while the host has set no handler of its own.

namespace kx {

// Standard output, flushed at once; on Windows also the debugger output
// (OutputDebugStringA), since a game or editor without a console has no
// standard output anyone sees, while a debugger or DebugView shows that one.
void writeUnhandledDiagnostic(const char* text);

}  // namespace kx
