#pragma once
// Frames as CSV rows for plotting: the time and every field of the bike state
// and of the motion output, one row per frame.
#include <string>

#include "monitor_frame.h"

namespace kxmonitor {

// The header line, with its line feed.
std::string csvHeader();

// One frame, with its line feed. Floats keep every digit that tells them apart.
std::string csvRow(const MonitorFrame& frame);

}  // namespace kxmonitor
