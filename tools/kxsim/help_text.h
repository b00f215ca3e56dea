#pragma once
// "kxsim --help" and "kxsim MODE --help": every mode, every option with its
// default, and the commands a scenario can give.
#include <optional>
#include <string>

namespace kxsim {

// True when the command line asks for help ("--help" or "-h" anywhere).
bool wantsHelp(int argc, const char* const* argv);

std::string generalHelp();
// The help of one mode (its own options and commands, then the common ones);
// nullopt for an unknown mode.
std::optional<std::string> modeHelp(const std::string& mode);

}  // namespace kxsim
