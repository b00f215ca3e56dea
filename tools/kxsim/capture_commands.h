#pragma once
// kxsim's commands on capture files, besides the simulated devices:
//
//   kxsim replay FILE [--speed X] [--wait S] [--stay] [--com N] [--tcp PORT]
//                     [--listen ADDR] [--log-rx] [--stdin-control]
//       plays the capture's device bytes on a new pty or a TCP port
//       (replay_model.h); ends a second after the last block unless --stay;
//       exit status 3 when the host's messages differed from the recorded ones
//   kxsim dump FILE [--redact]
//       prints the capture as readable lines (capture_dump.h)
//   kxsim redact IN OUT
//       copies a capture with the bike's addresses and LFID replaced
//
// Each one's usage and options, for "kxsim --help" and "kxsim replay --help",
// are in its entry of the table (capture_commands.cpp).
#include <span>
#include <string>

namespace kxsim {

struct ToolCommand {
    const char* name;
    int (*run)(int argc, const char* const* argv);  // argv[0] is the command's name
    const char* summary;                            // one line for "kxsim --help"
    const char* help;                               // its usage and options
};

// nullptr when `name` is not one of them.
const ToolCommand* findToolCommand(const std::string& name);
// Every one, in the order help lists them.
std::span<const ToolCommand> allToolCommands();

int runReplay(int argc, const char* const* argv);
int runDump(int argc, const char* const* argv);
int runRedact(int argc, const char* const* argv);

}  // namespace kxsim
