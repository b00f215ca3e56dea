#pragma once
// A plausible avatar for KXUpdateMotion: a rider on flat, level ground who
// takes the velocity and heading the motion model returns, the way a game
// applies them to its character.
#include "KXPlugin.h"

namespace kxmonitor {

class DemoRider {
public:
    // The input of this frame: the bike's speed as the pedal speed, the rider's lean.
    MotionInput input(float pedalSpeed, float lean, float deltaTime) const;

    // Applies the output: new heading, velocity and position.
    void apply(const MotionOutput& output, float deltaTime);

private:
    float heading_ = 0.0f;
    float velocity_[3] = {0.0f, 0.0f, 0.0f};
    float position_[3] = {0.0f, 1.0f, 0.0f};
};

}  // namespace kxmonitor
