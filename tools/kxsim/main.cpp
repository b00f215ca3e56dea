// kxsim: plays a bike, or a BLE dongle with bikes behind it, on a
// pseudo-terminal or a TCP port, for development and as the engine of the
// end-to-end tests. Prints "pty /dev/pts/N" (or "tcp 127.0.0.1:PORT") and
// "KX_PORTS=COM7,<path>,<description>" (the value that points the library's
// port discovery at it), then one line per event. Options: sim_options.h and
// model_factory.h. The commands on capture files: capture_commands.h.
#include <cstdio>
#include <memory>
#include <string>

#include "tools/kxsim/capture_commands.h"
#include "tools/kxsim/console.h"
#include "tools/kxsim/engine.h"
#include "tools/kxsim/help_text.h"
#include "tools/kxsim/line_opening.h"
#include "tools/kxsim/model_factory.h"
#include "tools/kxsim/process_io.h"
#include "tools/kxsim/scenario.h"
#include "tools/kxsim/sim_options.h"

using kxsim::printLine;

namespace {

int usageError(const std::string& error) {
    std::fprintf(stderr, "kxsim: %s\n(kxsim --help lists the modes and options)\n", error.c_str());
    return 2;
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
    if (argc >= 2)
        if (const kxsim::ToolCommand* tool = kxsim::findToolCommand(argv[1]))
            return tool->run(argc - 1, argv + 1);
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
        line = kxsim::openHostLine({options->device, options->tcpPort, options->listenAddress, mode->baud},
                                   path, error);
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
    config.latency = options->latencyMs / 1000.0;
    config.stay = options->stay;
    config.paused = options->paused;
    config.logHostBytes = options->logHostBytes;
    config.seed = options->seed;
    kxsim::Engine engine(*line, *model, std::move(config), printLine);
    const int code = engine.run();
    printLine("stopped");
    return code;
}
