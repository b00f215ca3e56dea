#include "tools/kxsim/sim_options.h"

#include <vector>

#include "tools/kxsim/command_arguments.h"

namespace kxsim {

std::optional<SimOptions> parseOptions(int argc, const char* const* argv, std::string& error) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0].rfind("--", 0) == 0) {
        error = "the first argument is the mode: tilde, command or ble";
        return std::nullopt;
    }
    SimOptions options;
    options.mode = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        if (name.rfind("--", 0) != 0 || name.size() == 2) {
            error = "unexpected argument \"" + name + "\"";
            return std::nullopt;
        }
        name.erase(0, 2);
        std::optional<std::string> value;
        if (const std::size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (name == "stdin-control" || name == "stay" || name == "paused" || name == "log-rx") {
            if (value) {
                error = "--" + name + " takes no value";
                return std::nullopt;
            }
            if (name == "stdin-control") options.stdinControl = true;
            if (name == "stay") options.stay = true;
            if (name == "paused") options.paused = true;
            if (name == "log-rx") options.logHostBytes = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                error = "--" + name + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        const auto number = [&](long low, long high) -> std::optional<long> {
            const auto parsed = parseInteger(*value, low, high);
            if (!parsed) error = "bad value \"" + *value + "\" of --" + name;
            return parsed;
        };
        if (name == "com") {
            const auto n = number(0, 255);
            if (!n) return std::nullopt;
            options.com = static_cast<unsigned>(*n);
        } else if (name == "baud") {
            const auto n = number(0, 4000000);
            if (!n) return std::nullopt;
            options.baud = static_cast<unsigned>(*n);
        } else if (name == "latency") {
            const auto n = number(0, 60000);
            if (!n) return std::nullopt;
            options.latencyMs = static_cast<unsigned>(*n);
        } else if (name == "seed") {
            const auto n = number(0, 0xFFFFFFFFL);
            if (!n) return std::nullopt;
            options.seed = static_cast<std::uint32_t>(*n);
        } else if (name == "tcp") {
            const auto n = number(0, 65535);
            if (!n) return std::nullopt;
            options.tcpPort = static_cast<unsigned>(*n);
        } else if (name == "listen") {
            options.listenAddress = *value;
        } else if (name == "device") {
            options.device = *value;
        } else if (name == "script") {
            options.script += options.script.empty() ? *value : ";" + *value;
        } else {
            options.modelFlags[name] = *value;
        }
    }
    if (options.tcpPort && !options.device.empty()) {
        error = "--tcp and --device exclude each other";
        return std::nullopt;
    }
    return options;
}

}  // namespace kxsim
