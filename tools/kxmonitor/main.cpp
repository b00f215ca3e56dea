// kxmonitor: a terminal host that loads the library at run time the way a game
// does and shows everything it delivers, refreshed in place.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "console_output.h"
#include "frame_sinks.h"
#include "library_diagnostics.h"
#include "monitor_loop.h"
#include "monitor_options.h"
#include "plugin_library.h"
#include "terminal_keys.h"

using namespace kxmonitor;

namespace {

std::atomic<bool> stopRequested{false};

#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD) {
    stopRequested = true;
    return TRUE;
}
void watchForStop() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }
#else
void onStopSignal(int) { stopRequested = true; }
void watchForStop() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A reader of standard output (kxmonitor --json | head) may go before the monitor does.
    std::signal(SIGPIPE, SIG_IGN);
}
#endif

class SteadyClock final : public MonitorClock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleepUntil(double time) override {
        // Short naps, so that Ctrl-C is taken within a few milliseconds even at a low frame rate.
        while (!stopRequested) {
            const double left = time - now();
            if (left <= 0.0) return;
            std::this_thread::sleep_for(std::chrono::duration<double>(left < 0.02 ? left : 0.02));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (!parsed.options) {
        std::fputs(parsed.message.c_str(), parsed.toStderr ? stderr : stdout);
        return parsed.exitCode;
    }
    const MonitorOptions& options = *parsed.options;

    // The library reads KX_CAPTURE at every connect, from the process's environment.
    if (!options.capturePath.empty()) {
#ifdef _WIN32
        _putenv_s("KX_CAPTURE", options.capturePath.c_str());
#else
        setenv("KX_CAPTURE", options.capturePath.c_str(), 1);
#endif
    }

    PluginLibrary library;
    const std::string path = options.libraryPath.empty() ? defaultLibraryPath() : options.libraryPath;
    if (!library.load(path)) {
        std::fprintf(stderr, "kxmonitor: %s\n(give the library's path with --library)\n",
                     library.error().c_str());
        return kExitLibrary;
    }

    std::unique_ptr<CsvSink> csv;
    if (!options.recordPath.empty()) {
        csv = std::make_unique<CsvSink>(options.recordPath);
        if (!csv->ok()) {
            std::fprintf(stderr, "kxmonitor: cannot write %s\n", options.recordPath.c_str());
            return kExitUsage;
        }
    }

    watchForStop();
    // The screen only on a terminal; to a file or a pipe, plain lines.
    const bool screen = !options.json && prepareTerminal(stdout);
    // The library's lines: on the screen below the ride, else on standard error,
    // so that standard output holds only the monitor's JSON or plain lines.
    LibraryDiagnostics diagnostics(screen ? nullptr : stderr, kScreenDiagnostics);
    int result;
    {
        const DiagnosticRoute route(library.api(), diagnostics);
        SinkList sinks;
        if (csv) sinks.add(*csv);
        SteadyClock clock;
        std::unique_ptr<RiderControls> controls;
        std::unique_ptr<FrameSink> view;
        if (options.json) {
            controls = std::make_unique<FixedControls>(options.lean.value_or(0.0f));
            view = std::make_unique<JsonSink>(stdout);
        } else if (!screen) {
            controls = std::make_unique<FixedControls>(options.lean.value_or(0.0f));
            view = std::make_unique<PlainSink>(stdout);
        } else {
            controls = std::make_unique<TerminalKeys>();
            ScreenContext context;
            context.frameRate = options.frameRate;
            context.keysSteer = !options.lean;
            context.note = options.note;
            view = std::make_unique<ScreenSink>(stdout, diagnostics, context);
        }
        sinks.add(*view);
        result = runMonitor(options, library.api(), clock, *controls, sinks, stopRequested);
    }
    if (result != 0 && options.duration)
        std::fprintf(stderr, "kxmonitor: no bike connected within %g s\n", *options.duration);
    return result;
}
