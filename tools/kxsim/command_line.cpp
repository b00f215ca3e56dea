#include "tools/kxsim/command_line.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "tools/kxsim/command_arguments.h"
#include "tools/kxsim/model_factory.h"
#include "tools/kxsim/scenario.h"

namespace kxsim {

namespace {

#if defined(_WIN32)
const std::string kTcpHelp =
    "play on this TCP port (default " + std::to_string(kDefaultTcpPort) + "; 0: a free one, printed)";
#else
const std::string kTcpHelp =
    "play on a TCP port instead of a new pty (0: a free one, printed; kxsim.exe's default: " +
    std::to_string(kDefaultTcpPort) + ")";
#endif

// A check that says what is wrong in the words of `explain` (empty: nothing).
CLI::Validator checkedBy(std::function<std::string(const std::string&)> explain, const std::string& name) {
    return CLI::Validator([explain = std::move(explain)](std::string& value) { return explain(value); }, "",
                          name);
}

// A number above 0 (or, `zeroToo`, 0 or above).
CLI::Validator numberCheck(bool zeroToo) {
    return checkedBy(
        [zeroToo](const std::string& value) {
            const auto number = parseNumber(value);
            if (number && (*number > 0 || (zeroToo && *number == 0))) return std::string{};
            return "bad value \"" + value + "\" (a number " + (zeroToo ? "of 0 or more" : "above 0") + ")";
        },
        "number");
}

// A whole number in [low, high] (decimal, 0x hexadecimal or 0 octal). Wider
// than long, which is 32 bits on Windows: a seed goes up to 2^32 - 1.
CLI::Validator integerCheck(long long low, long long high) {
    return checkedBy(
        [low, high](const std::string& value) {
            char* end = nullptr;
            errno = 0;
            const long long number = value.empty() ? 0 : std::strtoll(value.c_str(), &end, 0);
            if (!value.empty() && errno == 0 && end == value.c_str() + value.size() && number >= low &&
                number <= high)
                return std::string{};
            return "bad value \"" + value + "\" (a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ")";
        },
        "integer");
}

// CLI11's message without its line end, for usageError.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void addLineOptions(CLI::App& sub, LineRequest& line, unsigned& com, bool& logHostBytes, bool& stdinControl) {
    sub.add_option("--tcp", line.tcpPort, kTcpHelp)->type_name("PORT")->check(integerCheck(0, 65535));
    sub.add_option("--listen", line.listenAddress, "the address --tcp listens on (default 127.0.0.1)")
        ->type_name("ADDR");
    sub.add_option("--com", com, "port number in the KX_PORTS line (default 7)")
        ->type_name("N")
        ->check(integerCheck(0, 255));
    sub.add_flag("--log-rx", logHostBytes, "print \"rx a0 86 0c\" for everything the host sends");
    sub.add_flag("--stdin-control", stdinControl, "read commands from standard input; its end stops kxsim");
}

// What one mode's subcommand fills in.
struct ModeParse {
    const ModeInfo* mode = nullptr;
    CLI::App* sub = nullptr;
    SimOptions options;
    LineRequest line;
    std::vector<std::string> scripts;
    std::optional<unsigned> baud;
    std::map<std::string, std::string> flagValues;
};

void addMode(CLI::App& app, const ModeInfo& mode, ModeParse& parse) {
    parse.mode = &mode;
    parse.options.mode = mode.name;
    CLI::App* sub = app.add_subcommand(mode.name, mode.summary);
    parse.sub = sub;
    sub->footer(std::string("\nThe host finds it as \"") + mode.description + "\".\n\n" + mode.commands +
                "  pause [S]          resume             garbage N          bytes HEX...\n"
                "  end                quit\n");
    sub->set_help_flag("-h,--help", "this help");
    for (const ModeOption& option : mode.options) {
        sub->add_option(std::string("--") + option.name, parse.flagValues[option.name], option.description)
            ->type_name(option.value)
            ->check(checkedBy(
                [&mode, name = std::string(option.name)](const std::string& value) {
                    // CLI11 names the option before the message already.
                    std::string error = modeFlagError(mode, name, value);
                    for (const std::string& said : {" of --" + name, "--" + name + " "})
                        if (const auto at = error.find(said); at != std::string::npos)
                            error.erase(at, said.size());
                    return error;
                },
                option.name));
    }
    addLineOptions(*sub, parse.line, parse.options.com, parse.options.logHostBytes,
                   parse.options.stdinControl);
#if !defined(_WIN32)
    sub->add_option("--device", parse.line.device, "play on this serial device instead of a new pty")
        ->type_name("PATH");
#endif
    sub->add_option("--script", parse.scripts,
                    "timed commands, e.g. \"0.5 cadence 90; 2 buttons 0,5; 6 end\" (again: appended)")
        ->type_name("TEXT")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(checkedBy(
            [](const std::string& value) {
                std::string error;
                return parseScript(value, error) ? std::string{} : error;
            },
            "script"));
    sub->add_flag("--stay", parse.options.stay, "keep running after \"end\"");
    sub->add_flag("--paused", parse.options.paused, "start silent, until the command \"resume\"");
    sub->add_option("--baud", parse.baud,
                    "pace the output like a line of N baud (default: the mode's line speed; 0: no pacing)")
        ->type_name("N")
        ->check(integerCheck(0, 4000000));
    sub->add_option("--latency", parse.options.latencyMs,
                    "every byte the device sends goes out MS ms later, as through a relay (default 0)")
        ->type_name("MS")
        ->check(integerCheck(0, 60000));
    sub->add_option("--seed", parse.options.seed, "seed of the garbage bytes (default 1)")
        ->type_name("N")
        ->check(integerCheck(0, 0xFFFFFFFFLL));
}

}  // namespace

std::string usageError(const std::string& name, const std::string& error) {
    const std::string who = name.empty() ? "kxsim" : "kxsim " + name;
    return who + ": " + error + "\n(\"" + who + " --help\" lists " +
           (name.empty() ? "the modes and commands" : "its options") + ")\n";
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
    CLI::App app{
        "kxsim: plays a bike, or a BLE dongle with bikes behind it, for the KXPlugin library.\n"
        "It prints the KX_PORTS value that points the library's discovery at it, then one\n"
        "line per event.",
        "kxsim"};
    app.set_help_flag("-h,--help", "this help");
    // Options are "--name" on every system: a path such as /tmp/ride.kxcap (kxsim.exe under
    // wine) is an argument, not a Windows-style "/option".
    app.allow_windows_style_options(false);
    app.get_formatter()->column_width(20);
    app.require_subcommand(1);
    app.footer("\n\"kxsim NAME --help\" lists one's options (with their defaults) and commands.");

    std::vector<std::unique_ptr<ModeParse>> modes;
    for (const ModeInfo& mode : allModes()) {
        modes.push_back(std::make_unique<ModeParse>());
        addMode(app, mode, *modes.back());
    }

    ReplayRequest replay;
    CLI::App* replaySub = app.add_subcommand("replay", "play a capture's device bytes back to the host");
    replaySub->footer(
        "\nThe capture is one the library wrote (KX_CAPTURE); each answer is held back until the\n"
        "host has sent what it answers. Exit status 3 when the host's messages differed from the\n"
        "recorded ones.");
    replaySub->set_help_flag("-h,--help", "this help");
    replaySub->add_option("FILE", replay.path, "the capture")->required();
    replaySub->add_option("--speed", replay.replay.speed, "play X times as fast (default 1)")
        ->type_name("X")
        ->check(numberCheck(false));
    replaySub
        ->add_option("--wait", replay.replay.waitSeconds,
                     "wait at most S seconds for the host's question before an answer, and for a "
                     "reopening of the line (default 5)")
        ->type_name("S")
        ->check(numberCheck(true));
    replaySub->add_flag("--stay", replay.stay,
                        "keep running after the last block (default: end a second later)");
    addLineOptions(*replaySub, replay.line, replay.com, replay.logHostBytes, replay.stdinControl);

    DumpRequest dump;
    CLI::App* dumpSub = app.add_subcommand("dump", "print a capture as readable lines, each message decoded");
    dumpSub->set_help_flag("-h,--help", "this help");
    dumpSub->add_option("FILE", dump.path, "the capture")->required();
    dumpSub->add_flag("--redact", dump.redact,
                      "Bluetooth addresses and LFID replaced, as by \"kxsim redact\"");

    RedactRequest redact;
    CLI::App* redactSub =
        app.add_subcommand("redact", "copy a capture with the Bluetooth addresses and LFID replaced");
    redactSub->set_help_flag("-h,--help", "this help");
    redactSub->add_option("IN", redact.in, "the capture")->required();
    redactSub->add_option("OUT", redact.out, "the redacted copy")->required();

    for (CLI::App* sub : app.get_subcommands({}))
        for (CLI::Option* option : sub->get_options())
            if (option->get_expected_min() == 0) option->disable_flag_override();

    ParsedCommandLine result;
    // Before CLI11, which would call a misspelt mode an unexpected argument.
    const std::string first = argc >= 2 ? argv[1] : "";
    bool known = first == "-h" || first == "--help";
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == first;
    if (!known) {
        const std::string what = first.empty() || first[0] == '-' ? "" : "unknown mode \"" + first + "\"; ";
        result.exitCode = kExitUsage;
        result.toStderr = true;
        result.message = usageError("", what +
                                            "the first argument is the mode (tilde, command, ble) or a "
                                            "capture command (replay, dump, redact)");
        return result;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.message = app.help();
        return result;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            result.message = app.help();
            return result;
        }
        const auto chosen = app.get_subcommands();
        result.exitCode = kExitUsage;
        result.toStderr = true;
        result.message = usageError(chosen.empty() ? "" : chosen.front()->get_name(), trimmed(e.what()));
        return result;
    }

    const CLI::App* chosen = app.get_subcommands().front();
    if (chosen == replaySub) {
        result.command = replay;
    } else if (chosen == dumpSub) {
        result.command = dump;
    } else if (chosen == redactSub) {
        result.command = redact;
    } else {
        for (auto& parse : modes) {
            if (parse->sub != chosen) continue;
            SimOptions options = parse->options;
            options.device = parse->line.device;
            options.tcpPort = parse->line.tcpPort;
            options.listenAddress = parse->line.listenAddress;
            options.baud = parse->baud;
            if (options.tcpPort && !options.device.empty()) {
                result.exitCode = kExitUsage;
                result.toStderr = true;
                result.message = usageError(options.mode, "--tcp and --device exclude each other");
                return result;
            }
            for (const std::string& script : parse->scripts)
                options.script += options.script.empty() ? script : ";" + script;
            for (const ModeOption& option : parse->mode->options)
                if (parse->sub->count(std::string("--") + option.name) > 0)
                    options.modelFlags[option.name] = parse->flagValues[option.name];
            result.command = options;
        }
    }
    return result;
}

}  // namespace kxsim
