#pragma once
// kxsim's command line: one subcommand for each mode and each capture command.
//
//   kxsim tilde|command|ble [options]   play a bike (or the dongle) on a new
//                                       pty or a TCP port
//   kxsim replay FILE [options]         play a capture's device bytes back
//   kxsim dump FILE [--redact]          print a capture as readable lines
//   kxsim redact IN OUT                 copy a capture, addresses and LFID replaced
//
// Options of every mode:
//   --com N            port number in the KX_PORTS line (default 7)
//   --device PATH      play on this serial device instead of a new pty
//   --tcp PORT         play on a TCP port instead (0: a free one), one host
//                      at a time; the only line on Windows, where it is the
//                      default (port kDefaultTcpPort, line_opening.h)
//   --listen ADDR      the address --tcp listens on (default 127.0.0.1)
//   --script TEXT      timed commands, "0.5 cadence 90; 2 buttons 0,5; 6 end"
//                      (given again: appended)
//   --stdin-control    read commands from standard input, one or more per
//                      line; end of input stops the simulator
//   --stay             keep running after "end"
//   --paused           start silent, until the command "resume"
//   --baud N           pace output like a line of N baud (default: the
//                      mode's line speed; 0: no pacing)
//   --latency MS       every byte the device sends goes out MS milliseconds
//                      later, as through a relay (default 0)
//   --log-rx           print "rx a0 86 0c" for everything the host sends
//   --seed N           seed of the garbage bytes (default 1)
// and the mode's own (model_factory.h), whose values are checked here too.
//
// "kxsim --help" lists the subcommands, "kxsim NAME --help" (or -h anywhere
// after NAME) one's options with their defaults. Every mistake is reported
// the same way: "kxsim NAME: what is wrong" and where the help is, exit
// status 2.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "tools/kxsim/capture_commands.h"

namespace kxsim {

struct SimOptions {
    std::string mode;
    unsigned com = 7;
    std::string device;
    std::optional<unsigned> tcpPort;
    std::string listenAddress = "127.0.0.1";
    std::string script;
    bool stdinControl = false;
    bool stay = false;
    bool paused = false;
    std::optional<unsigned> baud;
    unsigned latencyMs = 0;
    bool logHostBytes = false;
    std::uint32_t seed = 1;
    std::map<std::string, std::string> modelFlags;  // name without "--" -> value
};

using KxsimCommand = std::variant<SimOptions, ReplayRequest, DumpRequest, RedactRequest>;

// A command to run, or an exit code and a text for the user (help on
// standard output, a mistake on standard error).
struct ParsedCommandLine {
    std::optional<KxsimCommand> command;
    int exitCode = 0;
    std::string message;
    bool toStderr = false;
};

ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

inline constexpr int kExitUsage = 2;

// The form of every mistake: `name` is the subcommand ("tilde", "replay"),
// empty for kxsim itself.
std::string usageError(const std::string& name, const std::string& error);

}  // namespace kxsim
