#pragma once
// kxsim's command line:
//
//   kxsim MODE [options]     MODE: tilde, command or ble
//
// Options of every mode:
//   --com N            port number in the KX_PORTS line (default 7)
//   --device PATH      play on this serial device instead of a new pty
//   --tcp PORT         play on a TCP port instead (0: a free one), one host
//                      at a time; the only line on Windows, where it is the
//                      default (port 0)
//   --listen ADDR      the address --tcp listens on (default 127.0.0.1)
//   --script TEXT      timed commands, "0.5 cadence 90; 2 buttons 0,5; 6 end"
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
// Every other "--name value" (or "--name=value") belongs to the mode; see
// model_factory.h.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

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

// nullopt with `error` set on a malformed command line.
std::optional<SimOptions> parseOptions(int argc, const char* const* argv, std::string& error);

}  // namespace kxsim
