#pragma once
// Collects the library's diagnostic lines while in scope.
#include <mutex>
#include <string>

namespace kx::test {

class DiagnosticsCapture {
public:
    DiagnosticsCapture();
    ~DiagnosticsCapture();
    // Everything written since construction (or the last clear), concatenated.
    std::string text();
    void clear();
    // Waits up to `timeoutMs` for `fragment` to appear.
    bool waitFor(const std::string& fragment, int timeoutMs = 2000);
};

}  // namespace kx::test
