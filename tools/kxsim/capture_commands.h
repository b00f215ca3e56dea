#pragma once
// kxsim's commands on capture files, besides the simulated devices (their
// options: command_line.h):
//
//   kxsim replay FILE    plays the capture's device bytes on a new pty or a TCP
//                        port (replay_model.h); ends a second after the last
//                        block unless --stay; exit status 3 when the host's
//                        messages differed from the recorded ones
//   kxsim dump FILE      prints the capture as readable lines (capture_dump.h)
//   kxsim redact IN OUT  copies a capture with the bike's addresses and LFID replaced
#include <string>

#include "tools/kxsim/line_opening.h"
#include "tools/kxsim/replay_model.h"

namespace kxsim {

struct ReplayRequest {
    std::string path;
    ReplayOptions replay;
    bool stay = false;
    bool logHostBytes = false;
    bool stdinControl = false;
    unsigned com = 7;
    LineRequest line;
};

struct DumpRequest {
    std::string path;
    bool redact = false;
};

struct RedactRequest {
    std::string in;
    std::string out;
};

int runReplay(const ReplayRequest& request);
int runDump(const DumpRequest& request);
int runRedact(const RedactRequest& request);

}  // namespace kxsim
