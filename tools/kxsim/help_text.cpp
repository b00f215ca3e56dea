#include "tools/kxsim/help_text.h"

#include <cstring>
#include <string_view>

#include "tools/kxsim/capture_commands.h"
#include "tools/kxsim/model_factory.h"

namespace kxsim {

namespace {

constexpr const char* kCommonOptions =
    "Options of every mode:\n"
#if defined(_WIN32)
    "  --tcp PORT         play on this TCP port (default 0: a free one, printed)\n"
#else
    "  --tcp PORT         play on a TCP port instead of a new pty (0: a free one, printed)\n"
    "  --device PATH      play on this serial device instead of a new pty\n"
#endif
    "  --listen ADDR      the address --tcp listens on (default 127.0.0.1)\n"
    "  --com N            port number in the KX_PORTS line (default 7)\n"
    "  --script TEXT      timed commands, e.g. \"0.5 cadence 90; 2 buttons 0,5; 6 end\"\n"
    "  --stdin-control    read commands from standard input; its end stops kxsim\n"
    "  --stay             keep running after \"end\"\n"
    "  --paused           start silent, until the command \"resume\"\n"
    "  --baud N           pace the output like a line of N baud (default: the mode's\n"
    "                     line speed; 0: no pacing)\n"
    "  --latency MS       every byte the device sends goes out MS ms later, as\n"
    "                     through a relay (default 0)\n"
    "  --log-rx           print \"rx a0 86 0c\" for everything the host sends\n"
    "  --seed N           seed of the garbage bytes (default 1)\n"
    "  -h, --help         this help; \"kxsim MODE --help\" for a mode's own options\n"
    "Commands of every mode:\n"
    "  pause [S]          resume             garbage N          bytes HEX...\n"
    "  end                quit\n";

}  // namespace

bool wantsHelp(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

std::string generalHelp() {
    std::string text =
        "kxsim: plays a bike, or a BLE dongle with bikes behind it, for the KXPlugin library.\n"
        "It prints the KX_PORTS value that points the library's discovery at it, then one\n"
        "line per event.\n\n"
        "usage: kxsim MODE [options]\n"
        "       kxsim replay|dump|redact FILE... (capture files of the library's KX_CAPTURE)\n\nModes:\n";
    for (const ModeInfo& mode : allModes()) {
        std::string name = mode.name;
        name.resize(10, ' ');
        text += "  " + name + " " + mode.summary + "\n";
    }
    text += "\n";
    text += kCommonOptions;
    text += "\nCapture files (\"kxsim COMMAND --help\" for one of them):\n";
    for (const ToolCommand& command : allToolCommands()) {
        std::string name = command.name;
        name.resize(10, ' ');
        text += "  " + name + " " + command.summary + "\n";
        for (std::size_t at = 0, end;
             (end = std::string_view(command.help).find('\n', at)) != std::string::npos; at = end + 1)
            text += "    " + std::string(command.help + at, end - at) + "\n";
    }
    return text;
}

std::optional<std::string> modeHelp(const std::string& name) {
    if (const ToolCommand* command = findToolCommand(name))
        return "kxsim " + name + ": " + command->summary + ".\n\n" + command->help;
    const ModeInfo* mode = findMode(name);
    if (mode == nullptr) return std::nullopt;
    return "kxsim " + name + ": " + mode->summary + "; found as \"" + mode->description +
           "\".\n\nusage: kxsim " + name + " [options]\n\n" + mode->help + "\n" + kCommonOptions;
}

}  // namespace kxsim
