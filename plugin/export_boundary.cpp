#include "plugin/export_boundary.h"

#include <exception>

#include "core/diagnostics.h"

namespace kx {

void exportFailed(const char* exportName) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            diag("%s failed: %s\n", exportName, e.what());
        } catch (...) {
            diag("%s failed: unknown exception\n", exportName);
        }
    } catch (...) {
        // The report itself failed (a diagnostics observer threw): nothing
        // more can be said, and nothing may escape.
    }
}

}  // namespace kx
