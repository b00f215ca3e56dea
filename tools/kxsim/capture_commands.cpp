#include "tools/kxsim/capture_commands.h"

namespace kxsim {

namespace {

constexpr ToolCommand kCommands[] = {
    {"replay", runReplay},
    {"dump", runDump},
    {"redact", runRedact},
};

}  // namespace

const ToolCommand* findToolCommand(const std::string& name) {
    for (const ToolCommand& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace kxsim
