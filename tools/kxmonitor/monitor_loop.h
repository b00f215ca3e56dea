#pragma once
// The monitor's frame loop, as a game runs it: KXInit, KXConnectBike (again
// every second while no bike port is found), then every frame KXUpdateBike and
// KXUpdateMotion, and KXCloseBike at the end.
#include <atomic>

#include "monitor_frame.h"
#include "monitor_options.h"
#include "plugin_api.h"

namespace kxmonitor {

class MonitorClock {
public:
    virtual ~MonitorClock() = default;
    virtual double now() = 0;  // seconds, any origin, never backwards
    virtual void sleepUntil(double time) = 0;
};

// Grade and target power steps asked for since the last look (a key press each).
struct TrainerSteps {
    int grade = 0;  // of kGradeStep, + up, - down
    int power = 0;  // of kPowerStep
};

class RiderControls {
public:
    virtual ~RiderControls() = default;
    virtual float lean() = 0;  // read once per frame
    virtual bool quitRequested() = 0;
    virtual TrainerSteps takeTrainerSteps() { return {}; }  // read once per frame
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void frame(const MonitorFrame& frame) = 0;
};

// Seconds between two connection attempts while discovery finds no bike.
inline constexpr double kConnectRetrySeconds = 1.0;

// What a grade and a target power key press changes, in % and W.
inline constexpr float kGradeStep = 0.5f;
inline constexpr float kPowerStep = 10.0f;

// Runs until `stop` is set, the controls ask to quit or --duration has passed.
// Returns 0 when a bike was connected at some point, 1 otherwise.
int runMonitor(const MonitorOptions& options, const PluginApi& api, MonitorClock& clock,
               RiderControls& controls, FrameSink& sink, const std::atomic<bool>& stop);

}  // namespace kxmonitor
