#pragma once
// Scenario commands: "cadence 90", "buttons 0,5", "pause 1", ... either timed in
// a script ("0.5 cadence 90; 2 buttons 0,5; 6 end") or typed live, one or more
// per line separated by ';'.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxsim {

struct Command {
    std::string name;
    std::vector<std::string> args;
    std::string text;  // the command as written, for the simulator's log
};

struct TimedCommand {
    double time;  // seconds since the simulator started
    Command command;
};

// Words of one command; nullopt when the text is blank.
std::optional<Command> parseCommand(std::string_view text);

// The commands of one line, in order; blank parts are skipped.
std::vector<Command> parseCommandLine(std::string_view line);

// A script, sorted by time (commands of equal time keep their order). Each part
// is "TIME COMMAND [ARGS...]" with TIME a non-negative number of seconds; on a
// malformed part returns nullopt and describes it in `error`.
std::optional<std::vector<TimedCommand>> parseScript(std::string_view script, std::string& error);

}  // namespace kxsim
