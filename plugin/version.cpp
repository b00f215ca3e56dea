// KXGetVersion: the release's version text, set by the build (project version).
#include "KXPlugin.h"
#include "plugin/export_boundary.h"
#include "plugin/version_text.h"

extern "C" KX_API const char* KXGetVersion(void) try { return kKXPluginVersion; } catch (...) {
    kx::exportFailed("KXGetVersion");
    return kKXPluginVersion;
}
