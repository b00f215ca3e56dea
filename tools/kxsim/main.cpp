// kxsim: plays a bike, or a BLE dongle with bikes behind it, on a
// pseudo-terminal, for development and as the engine of the end-to-end tests.
// Prints "pty /dev/pts/N" and "KX_PORTS=COM7,/dev/pts/N,<description>" (the
// value that points the library's port discovery at it), then one line per
// event. Options: sim_options.h and model_factory.h.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/kxsim/capture_commands.h"
#include "tools/kxsim/device_end.h"
#include "tools/kxsim/engine.h"
#include "tools/kxsim/model_factory.h"
#include "tools/kxsim/process_io.h"
#include "tools/kxsim/scenario.h"
#include "tools/kxsim/sim_options.h"

using kxsim::printLine;

namespace {

int usageError(const std::string& error) {
    std::fprintf(stderr,
                 "kxsim: %s\nusage: kxsim tilde|command|ble [options] (see tools/kxsim/sim_options.h)\n",
                 error.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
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

    const int stopFd = kxsim::openStopSignals();

    kxsim::DeviceEnd device;
    const bool opened = options->device.empty() ? device.openPty(error)
                                                : device.openDevice(options->device, mode->baud, error);
    if (!opened) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 1;
    }
    printLine((device.isPty() ? "pty " : "device ") + device.hostPath());
    printLine("KX_PORTS=COM" + std::to_string(options->com) + "," + device.hostPath() + "," +
              mode->description);

    kxsim::EngineConfig config;
    config.script = *script;
    config.controlFd = options->stdinControl ? STDIN_FILENO : -1;
    config.stopFd = stopFd;
    config.baud = options->baud.value_or(mode->baud);
    config.stay = options->stay;
    config.paused = options->paused;
    config.logHostBytes = options->logHostBytes;
    config.seed = options->seed;
    kxsim::Engine engine(device, *model, std::move(config), printLine);
    const int code = engine.run();
    printLine("stopped");
    return code;
}
