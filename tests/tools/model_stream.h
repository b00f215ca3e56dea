#pragma once
// Fixture for the simulator's bike models: ticks a model on a simulated clock
// and keeps what it logs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/kxsim/device_model.h"

namespace kxsim {

class ModelStream : public ::testing::Test {
protected:
    // Ticks the model every millisecond from `from` up to (not including) `to`.
    Bytes run(DeviceModel& model, double from, double to) {
        Bytes out;
        for (long ms = std::lround(from * 1000); ms < std::lround(to * 1000); ++ms)
            model.tick(ms / 1000.0, out);
        return out;
    }
    EventLog log = [this](const std::string& line) { logged.push_back(line); };
    std::vector<std::string> logged;
};

}  // namespace kxsim
