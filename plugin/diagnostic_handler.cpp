// KXSetDiagnosticHandler: the host receives the diagnostic lines itself (a
// game's standard output is often shown nowhere).
#include "KXPlugin.h"
#include "core/diagnostics.h"
#include "plugin/export_boundary.h"

extern "C" KX_API void KXSetDiagnosticHandler(KXDiagnosticHandler handler, void* user) try {
    kx::setDiagnosticHandler(handler, user);
} catch (...) {
    kx::exportFailed("KXSetDiagnosticHandler");
}
