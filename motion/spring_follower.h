#pragma once
// A critically damped spring that follows a target value; every smoothed value
// of the library is one of these.

namespace kx {

struct SpringFollower {
    float position;
    float stiffness;
    float damping;
    float velocity;

    // Moves towards `target` over `dt` seconds and returns the new position.
    // `limit` bounds |velocity| when non-zero. The operation order is part of
    // the behaviour: it fixes the single-precision rounding.
    float step(float target, float dt, float limit);
};

// A follower at rest with stiffness k and critical damping 2·sqrt(k).
SpringFollower restingFollower(float stiffness);

}  // namespace kx
