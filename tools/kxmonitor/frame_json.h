#pragma once
// One frame as one line of JSON, for scripts.
#include <nlohmann/json.hpp>

#include "monitor_frame.h"

namespace kxmonitor {

nlohmann::ordered_json frameJson(const MonitorFrame& frame);

}  // namespace kxmonitor
