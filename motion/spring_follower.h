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
    // `limit` bounds |velocity| when non-zero. The operation order matters:
    // it fixes the single-precision rounding. Inline because the
    // motion update runs six of these back to back on every frame.
    float step(float target, float dt, float limit) {
        // `!(stiffness > 0)` also catches a NaN stiffness: pass the target through.
        if (!(stiffness > 0.0f)) {
            position = target;
            velocity = 0.0f;
            return target;
        }
        // Two half steps of semi-implicit Euler: the position moves with the old
        // velocity, then the velocity reacts to the new position.
        const float h = 0.5f * dt;
        for (int half = 0; half < 2; ++half) {
            const float v0 = velocity;
            position = h * v0 + position;
            velocity = ((target - position) * stiffness - v0 * damping) * h + v0;
            if (limit != 0.0f) {
                if (-limit > velocity)
                    velocity = -limit;
                else if (velocity > limit)
                    velocity = limit;
            }
        }
        return position;
    }
};

// A follower at rest with stiffness k and critical damping 2·sqrt(k).
SpringFollower restingFollower(float stiffness);

}  // namespace kx
