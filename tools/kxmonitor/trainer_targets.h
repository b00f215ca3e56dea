#pragma once
// The grade and the target power the monitor asks of a machine: taken from
// the command line, stepped by keys, sent at each connection and on each change.
#include <optional>
#include <string>

#include "monitor_loop.h"
#include "monitor_options.h"
#include "plugin_api.h"

namespace kxmonitor {

// Where the first target power key press steps from.
inline constexpr float kStartTargetPower = 100.0f;

class TrainerTargets {
public:
    explicit TrainerTargets(const MonitorOptions& options);

    // Applies key steps within kMaxGrade and 0..kMaxTargetPower.
    void step(const TrainerSteps& steps);

    // Sends the targets changed since the last send, or every chosen one when `all` (a new
    // connection). The machine keeps the newest command, so the one chosen last goes last.
    // Returns the echo for the status line, "" when nothing went.
    std::string send(const PluginApi& api, bool all);

    // What was last sent; nullopt until then.
    const std::optional<float>& sentGrade() const { return sentGrade_; }
    const std::optional<float>& sentTargetPower() const { return sentPower_; }

private:
    std::string sendGrade(const PluginApi& api);
    std::string sendPower(const PluginApi& api);

    std::optional<float> grade_;
    std::optional<float> power_;
    std::optional<float> sentGrade_;
    std::optional<float> sentPower_;
    bool gradeChanged_ = false;
    bool powerChanged_ = false;
    bool powerChosenLast_ = false;
};

}  // namespace kxmonitor
