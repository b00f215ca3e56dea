#pragma once
// What the monitor's standard output is: a terminal it may draw its screen on
// (and how wide it is), or a file or pipe that gets plain lines; and how the
// screen's text reaches it.
#include <cstdio>
#include <string>

namespace kxmonitor {

// True when `out` is a terminal that takes the screen's escape sequences. On
// Windows this also switches the console to them.
bool prepareTerminal(std::FILE* out);

// The terminal's width in columns; 0 when unknown.
int terminalWidth(std::FILE* out);

// Writes screen text (UTF-8) to `out` and flushes it. A Windows console gets
// it as UTF-16 through WriteConsoleW, so the sparklines' blocks show whatever
// the console's code page; anything else gets the bytes as they are.
void writeScreen(std::FILE* out, const std::string& utf8);

#if defined(_WIN32)
// UTF-8 as UTF-16; a malformed sequence becomes U+FFFD.
std::wstring wideText(const std::string& utf8);
#endif

}  // namespace kxmonitor
