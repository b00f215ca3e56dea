// kxsim: plays a bike, or a BLE dongle with bikes behind it, on a
// pseudo-terminal or a TCP port, for development and as the engine of the
// end-to-end tests. Prints "pty /dev/pts/N" (or "tcp 127.0.0.1:PORT") and
// "KX_PORTS=COM7,<path>,<description>" (the value that points the library's
// port discovery at it), then one line per event. Options: sim_options.h and
// model_factory.h.
#include <cstdio>
#include <memory>
#include <string>

#include "tools/kxsim/console.h"
#include "tools/kxsim/engine.h"
#include "tools/kxsim/help_text.h"
#include "tools/kxsim/model_factory.h"
#include "tools/kxsim/scenario.h"
#include "tools/kxsim/sim_options.h"
#include "tools/kxsim/tcp_line.h"
#if !defined(_WIN32)
#include "tools/kxsim/device_end.h"
#endif

namespace {

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usageError(const std::string& error) {
    std::fprintf(stderr, "kxsim: %s\n(kxsim --help lists the modes and options)\n", error.c_str());
    return 2;
}

// The line the options ask for; prints the line's own line ("pty ...",
// "tcp ...") and sets `path` to what KX_PORTS names. Null with `error` set.
std::unique_ptr<kxsim::HostLine> openLine(const kxsim::SimOptions& options, const kxsim::ModeInfo& mode,
                                          std::string& path, std::string& error) {
#if defined(_WIN32)
    if (!options.device.empty()) {
        error = "--device is not available on Windows; use --tcp PORT";
        return nullptr;
    }
    const unsigned tcpPort = options.tcpPort.value_or(0);
    const bool tcp = true;
#else
    const unsigned tcpPort = options.tcpPort.value_or(0);
    const bool tcp = options.tcpPort.has_value();
#endif
    if (tcp) {
        auto line = std::make_unique<kxsim::TcpLine>();
        if (!line->listen(options.listenAddress, static_cast<std::uint16_t>(tcpPort), error)) return nullptr;
        path = line->url();
        printLine("tcp " + path.substr(6));
        return line;
    }
#if !defined(_WIN32)
    auto device = std::make_unique<kxsim::DeviceEnd>();
    const bool opened = options.device.empty() ? device->openPty(error)
                                               : device->openDevice(options.device, mode.baud, error);
    if (!opened) return nullptr;
    path = device->hostPath();
    printLine((device->isPty() ? "pty " : "device ") + path);
    return device;
#else
    return nullptr;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (kxsim::wantsHelp(argc, argv)) {
        const bool forMode = argc > 1 && argv[1][0] != '-';
        const auto help = forMode ? kxsim::modeHelp(argv[1]) : kxsim::generalHelp();
        if (!help) return usageError(std::string("unknown mode \"") + argv[1] + "\"");
        std::fputs(help->c_str(), stdout);
        return 0;
    }
    std::string error;
    const auto options = kxsim::parseOptions(argc, argv, error);
    if (!options) return usageError(error);
    const kxsim::ModeInfo* mode = kxsim::findMode(options->mode);
    if (mode == nullptr) return usageError("unknown mode \"" + options->mode + "\"");
    const auto script = kxsim::parseScript(options->script, error);
    if (!script) return usageError(error);
    auto model = kxsim::makeModel(*mode, options->modelFlags, options->seed, printLine, error);
    if (!model) return usageError(error);

    kxsim::ConsoleInputs inputs;
    std::string path;
    std::unique_ptr<kxsim::HostLine> line;
    if (kxsim::openConsoleInputs(options->stdinControl, inputs, error))
        line = openLine(*options, *mode, path, error);
    if (!line) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 1;
    }
    printLine("KX_PORTS=COM" + std::to_string(options->com) + "," + path + "," + mode->description);

    kxsim::EngineConfig config;
    config.script = *script;
    config.controlFd = inputs.control;
    config.stopFd = inputs.stop;
    config.baud = options->baud.value_or(mode->baud);
    config.stay = options->stay;
    config.paused = options->paused;
    config.logHostBytes = options->logHostBytes;
    config.seed = options->seed;
    kxsim::Engine engine(*line, *model, std::move(config), printLine);
    const int code = engine.run();
    printLine("stopped");
    return code;
}
