#pragma once
// What the monitor's standard output is: a terminal it may draw its screen on
// (and how wide it is), or a file or pipe that gets plain lines.
#include <cstdio>

namespace kxmonitor {

// True when `out` is a terminal that takes the screen's escape sequences. On
// Windows this also switches the console to them and to UTF-8.
bool prepareTerminal(std::FILE* out);

// The terminal's width in columns; 0 when unknown.
int terminalWidth(std::FILE* out);

}  // namespace kxmonitor
