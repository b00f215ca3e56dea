#pragma once
// What every kxsim command that runs the engine sets up for its process.
#include <string>

namespace kxsim {

// One event line on standard output, flushed at once.
void printLine(const std::string& line);

// SIGINT and SIGTERM arrive through the returned descriptor, which the engine
// polls, so a stop always finds the loop between two steps and the pty is
// released on the way out; SIGPIPE is ignored.
int openStopSignals();

}  // namespace kxsim
