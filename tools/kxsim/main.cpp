// kxsim: plays a bike, or a BLE dongle with bikes behind it, on a
// pseudo-terminal or a TCP port, for development and as the engine of the
// end-to-end tests. Prints "pty /dev/pts/N" (or "tcp 127.0.0.1:PORT") and
// "KX_PORTS=COM7,<path>,<description>" (the value that points the library's
// port discovery at it), then one line per event. The command line:
// command_line.h; the modes' flags: model_factory.h; the commands on capture
// files: capture_commands.h.
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "tools/kxsim/capture_commands.h"
#include "tools/kxsim/command_line.h"
#include "tools/kxsim/console.h"
#include "tools/kxsim/engine.h"
#include "tools/kxsim/line_opening.h"
#include "tools/kxsim/model_factory.h"
#include "tools/kxsim/process_io.h"
#include "tools/kxsim/scenario.h"

using kxsim::printLine;

namespace {

int runMode(const kxsim::SimOptions& options) {
    const auto usage = [&](const std::string& error) {
        std::fputs(kxsim::usageError(options.mode, error).c_str(), stderr);
        return kxsim::kExitUsage;
    };
    const kxsim::ModeInfo* mode = kxsim::findMode(options.mode);
    if (mode == nullptr) return usage("unknown mode");
    std::string error;
    const auto script = kxsim::parseScript(options.script, error);
    if (!script) return usage(error);
    auto model = kxsim::makeModel(*mode, options.modelFlags, options.seed, printLine, error);
    if (!model) return usage(error);

    kxsim::ConsoleInputs inputs;
    std::string path;
    std::unique_ptr<kxsim::HostLine> line;
    if (kxsim::openConsoleInputs(options.stdinControl, inputs, error))
        line = kxsim::openHostLine({options.device, options.tcpPort, options.listenAddress, mode->baud}, path,
                                   error);
    if (!line) {
        std::fprintf(stderr, "kxsim %s: %s\n", options.mode.c_str(), error.c_str());
        return 1;
    }
    printLine("KX_PORTS=COM" + std::to_string(options.com) + "," + path + "," + mode->description);

    kxsim::EngineConfig config;
    config.script = *script;
    config.controlFd = inputs.control;
    config.stopFd = inputs.stop;
    config.baud = options.baud.value_or(mode->baud);
    config.latency = options.latencyMs / 1000.0;
    config.stay = options.stay;
    config.paused = options.paused;
    config.logHostBytes = options.logHostBytes;
    config.seed = options.seed;
    kxsim::Engine engine(*line, *model, std::move(config), printLine);
    const int code = engine.run();
    printLine("stopped");
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const kxsim::ParsedCommandLine parsed = kxsim::parseCommandLine(argc, argv);
    if (!parsed.command) {
        std::fputs(parsed.message.c_str(), parsed.toStderr ? stderr : stdout);
        return parsed.exitCode;
    }
    struct Run {
        int operator()(const kxsim::SimOptions& options) const { return runMode(options); }
        int operator()(const kxsim::ReplayRequest& request) const { return kxsim::runReplay(request); }
        int operator()(const kxsim::DumpRequest& request) const { return kxsim::runDump(request); }
        int operator()(const kxsim::RedactRequest& request) const { return kxsim::runRedact(request); }
    };
    return std::visit(Run{}, *parsed.command);
}
