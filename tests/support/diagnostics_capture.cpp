#include "support/diagnostics_capture.h"

#include <chrono>
#include <condition_variable>

#include "core/diagnostics.h"

namespace kx::test {

namespace {
std::mutex mutex;
std::condition_variable changed;
std::string captured;

void observe(const char* text) {
    {
        std::lock_guard lock(mutex);
        captured += text;
    }
    changed.notify_all();
}
}  // namespace

DiagnosticsCapture::DiagnosticsCapture() {
    clear();
    setDiagnosticObserver(observe);
}

DiagnosticsCapture::~DiagnosticsCapture() { setDiagnosticObserver(nullptr); }

std::string DiagnosticsCapture::text() {
    std::lock_guard lock(mutex);
    return captured;
}

void DiagnosticsCapture::clear() {
    std::lock_guard lock(mutex);
    captured.clear();
}

bool DiagnosticsCapture::waitFor(const std::string& fragment, int timeoutMs) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return captured.find(fragment) != std::string::npos; });
}

}  // namespace kx::test
