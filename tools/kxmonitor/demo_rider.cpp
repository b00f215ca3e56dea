#include "demo_rider.h"

namespace kxmonitor {

namespace {
constexpr float kRideHeight = 1.0f;
}

MotionInput DemoRider::input(float pedalSpeed, float lean, float deltaTime) const {
    MotionInput in{};
    in.downhillGain = 0.5f;
    in.uphillGain = 0.5f;
    in.lean = lean;
    in.leanGain = 1.0f;
    in.turnViewGain = 0.5f;
    // The yaw rate may only go the way the rider leans, at most 1 rad/s.
    in.turnLimit = lean < 0.0f ? -1.0f : 1.0f;
    in.maxTurn = 0.6f;
    in.minTurnFactor = 0.2f;
    in.heading = heading_;
    in.worldScale = 1.0f;
    in.rideHeightGain = 1.0f;
    in.rideHeight = kRideHeight;
    in.pedalSpeed = pedalSpeed;
    in.speedFactor = 1.0f;
    in.maxSpeed = 15.0f;
    in.maxClimbRate = 2.0f;
    in.velocityX = velocity_[0];
    in.velocityY = velocity_[1];
    in.velocityZ = velocity_[2];
    in.deltaTime = deltaTime;
    in.groundDistance = kRideHeight;
    in.normalY = 1.0f;
    in.positionX = position_[0];
    in.positionY = position_[1];
    in.positionZ = position_[2];
    in.surfaceMode = 1;
    in.turnEnabled = 1;
    in.pitchEnabled = 1;
    in.rollEnabled = 1;
    in.hasNormal = 1;
    return in;
}

void DemoRider::apply(const MotionOutput& out, float deltaTime) {
    heading_ = out.heading;
    velocity_[0] = out.velocityX;
    velocity_[1] = 0.0f;  // the ground is level: the rider stays on it
    velocity_[2] = out.velocityZ;
    position_[0] = out.positionX + velocity_[0] * deltaTime;
    position_[1] = out.positionY;
    position_[2] = out.positionZ + velocity_[2] * deltaTime;
}

}  // namespace kxmonitor
