#pragma once
// The event output every kxsim command that runs the engine shares.
#include <string>

namespace kxsim {

// One event line on standard output, flushed at once.
void printLine(const std::string& line);

}  // namespace kxsim
