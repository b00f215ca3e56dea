#include "tools/kxsim/capture_commands.h"

namespace kxsim {

namespace {

constexpr ToolCommand kCommands[] = {
    {"replay", runReplay, "play a capture's device bytes back to the host",
     "usage: kxsim replay FILE [options]\n"
     "  --speed X          play X times as fast (default 1)\n"
     "  --wait S           wait at most S seconds for the host's question before an\n"
     "                     answer, and for a reopening of the line (default 5)\n"
     "  --stay             keep running after the last block (default: end a second later)\n"
#if defined(_WIN32)
     "  --tcp PORT         play on this TCP port (default 0: a free one, printed)\n"
#else
     "  --tcp PORT         play on a TCP port instead of a new pty (0: a free one, printed)\n"
#endif
     "  --listen ADDR      the address --tcp listens on (default 127.0.0.1)\n"
     "  --com N            port number in the KX_PORTS line (default 7)\n"
     "  --log-rx           print \"rx a0 86 0c\" for everything the host sends\n"
     "  --stdin-control    read commands from standard input; its end stops kxsim\n"
     "Exit status 3 when the host's messages differed from the recorded ones.\n"},
    {"dump", runDump, "print a capture as readable lines, each message decoded",
     "usage: kxsim dump FILE [--redact]\n"
     "  --redact           Bluetooth addresses and LFID replaced, as by \"kxsim redact\"\n"},
    {"redact", runRedact, "copy a capture with the Bluetooth addresses and LFID replaced",
     "usage: kxsim redact IN OUT\n"},
};

}  // namespace

const ToolCommand* findToolCommand(const std::string& name) {
    for (const ToolCommand& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

std::span<const ToolCommand> allToolCommands() { return kCommands; }

}  // namespace kxsim
