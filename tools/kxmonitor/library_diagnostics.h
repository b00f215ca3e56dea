#pragma once
// The library's diagnostic lines, taken through KXSetDiagnosticHandler as the
// integration guide tells a game to: kept for the screen, which shows the
// latest, or written to a stream (standard error beside JSON or plain lines),
// so that the monitor's own standard output carries only its own output.
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "plugin_api.h"

namespace kxmonitor {

class LibraryDiagnostics {
public:
    // `stream` null: keep the latest `keep` lines for collect(); else write each line there.
    LibraryDiagnostics(std::FILE* stream, std::size_t keep) : stream_(stream), keep_(keep) {}

    // A KXDiagnosticHandler; `user` is the LibraryDiagnostics. Runs on the
    // host's thread or the library's reader thread, one line at a time.
    static void handler(const char* line, void* user);

    // Appends the lines kept since the last call to `lines`, without their
    // line ends, keeping the last `keep` of them.
    void collect(std::deque<std::string>& lines);

private:
    std::FILE* stream_;
    std::size_t keep_;
    std::mutex mutex_;
    std::deque<std::string> pending_;
};

// Routes the library's diagnostics to `diagnostics` while it lives; the
// library's standard output again after (the library calls the handler no more
// once the reset returns, so `diagnostics` may go then).
class DiagnosticRoute {
public:
    DiagnosticRoute(const PluginApi& api, LibraryDiagnostics& diagnostics) : api_(api) {
        api_.KXSetDiagnosticHandler(&LibraryDiagnostics::handler, &diagnostics);
    }
    DiagnosticRoute(const DiagnosticRoute&) = delete;
    DiagnosticRoute& operator=(const DiagnosticRoute&) = delete;
    ~DiagnosticRoute() { api_.KXSetDiagnosticHandler(nullptr, nullptr); }

private:
    const PluginApi& api_;
};

}  // namespace kxmonitor
