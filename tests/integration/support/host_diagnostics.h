#pragma once
// The library's diagnostic lines while in scope, taken through the host's
// handler (KXSetDiagnosticHandler), as a game would see them.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <string>

#include "KXPlugin.h"

namespace kxtest {

class HostDiagnostics {
public:
    // Keeps the latest `keep` lines (all of them by default).
    explicit HostDiagnostics(std::size_t keep = std::numeric_limits<std::size_t>::max()) : keep_(keep) {
        KXSetDiagnosticHandler(handle, this);
    }
    ~HostDiagnostics() { KXSetDiagnosticHandler(nullptr, nullptr); }
    HostDiagnostics(const HostDiagnostics&) = delete;
    HostDiagnostics& operator=(const HostDiagnostics&) = delete;

    int count(const std::string& line) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& l : lines_) all += l;
        return all;
    }

private:
    static void handle(const char* line, void* user) {
        auto* self = static_cast<HostDiagnostics*>(user);
        std::lock_guard lock(self->mutex_);
        self->lines_.emplace_back(line);
        if (self->lines_.size() > self->keep_) self->lines_.pop_front();
    }
    const std::size_t keep_;
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

}  // namespace kxtest
