#pragma once
// The monitor's screen: one page redrawn in place. Each redraw moves the cursor
// home and ends every line by clearing the rest of it, so nothing scrolls and
// nothing flickers; what the previous page had below the last line is cleared.
#include <deque>
#include <string>

#include "monitor_frame.h"
#include "ride_history.h"

namespace kxmonitor {

struct ScreenContext {
    double frameRate = 90.0;
    bool keysSteer = true;                                 // the arrow keys set the lean
    const std::deque<std::string>* diagnostics = nullptr;  // the library's latest lines, oldest first
    const RideHistory* history = nullptr;                  // null: no sparklines
    int width = 0;                                         // the terminal's columns; 0: unknown
    std::string note;                                      // a line of the caller's (--note); empty: none
};

// Lines are cut to the width (escape sequences take no room); the latest
// kScreenDiagnostics diagnostics are shown, so the page fits 24 lines.
inline constexpr std::size_t kScreenDiagnostics = 4;
std::string renderScreen(const MonitorFrame& frame, const ScreenContext& context);

// Sent once before the first page and once after the last.
inline constexpr const char* kScreenEnter = "\x1b[?25l\x1b[2J";
inline constexpr const char* kScreenLeave = "\x1b[?25h\n";

}  // namespace kxmonitor
