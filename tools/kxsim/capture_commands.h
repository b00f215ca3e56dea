#pragma once
// kxsim's commands on capture files, besides the simulated devices:
//
//   kxsim replay FILE [--speed X] [--wait S] [--stay] [--com N] [--log-rx] [--stdin-control]
//       plays the capture's device bytes on a new pty (replay_model.h); ends
//       a second after the last block unless --stay; exit status 3 when the
//       host's messages differed from the recorded ones
//   kxsim dump FILE [--redact]
//       prints the capture as readable lines (capture_dump.h)
//   kxsim redact IN OUT
//       copies a capture with the bike's addresses and LFID replaced
#include <string>

namespace kxsim {

struct ToolCommand {
    const char* name;
    int (*run)(int argc, const char* const* argv);  // argv[0] is the command's name
};

// nullptr when `name` is not one of them.
const ToolCommand* findToolCommand(const std::string& name);

int runReplay(int argc, const char* const* argv);
int runDump(int argc, const char* const* argv);
int runRedact(int argc, const char* const* argv);

}  // namespace kxsim
