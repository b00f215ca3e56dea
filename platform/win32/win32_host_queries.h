#pragma once
// What the win32 host system lets tests see of its own work.
#include <cstdint>

namespace kx {

// How many WMI queries the graphics driver version has run in this process.
std::uint32_t wmiQueriesRun();

}  // namespace kx
