// A C++ host's use of KXPlugin: connect, then every frame KXUpdateBike and
// KXUpdateMotion, close at the end. Engines (Unreal or your own) do the same
// from their game thread; here a plain loop plays a 90 Hz frame for 10 s,
// reports each new button press and prints the ride once a second.
#include <KXPlugin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

// The avatar as the game keeps it.
struct Avatar {
    float heading = 0.0f;  // radians, from +x towards +z
    float velocity[3] = {0.0f, 0.0f, 0.0f};
    float position[3] = {0.0f, 1.0f, 0.0f};
};

// The ten buttons as the record holds them: 1 while held.
static bool buttonDown(const BikeState& bike, int i) {
    const uint8_t levels[10] = {bike.button0, bike.button1, bike.button2, bike.button3, bike.button4,
                                bike.button5, bike.button6, bike.button7, bike.button8, bike.button9};
    return levels[i] != 0;
}

static MotionInput motionInputFor(const Avatar& avatar, const BikeState& bike, float lean, float dt) {
    MotionInput in{};  // every flag off, every gain 0 unless set below
    in.lean = lean;    // from the headset or the controller, 0 = upright
    in.leanGain = 1.0f;
    in.turnViewGain = 0.5f;
    in.turnLimit = lean < 0.0f ? -1.0f : 1.0f;  // turn only the way the rider leans, at most 1 rad/s
    in.maxTurn = 0.6f;
    in.minTurnFactor = 0.2f;
    in.downhillGain = 0.5f;
    in.uphillGain = 0.5f;
    in.heading = avatar.heading;
    in.worldScale = 1.0f;  // world units per model unit (e.g. 100 for centimetres)
    in.rideHeightGain = 1.0f;
    in.rideHeight = 1.0f;
    in.pedalSpeed = bike.speed;
    in.speedFactor = 1.0f;
    in.maxSpeed = 15.0f;
    in.maxClimbRate = 2.0f;
    in.velocityX = avatar.velocity[0];
    in.velocityY = avatar.velocity[1];
    in.velocityZ = avatar.velocity[2];
    in.deltaTime = dt;
    in.groundDistance = 1.0f;  // from the engine's ground trace
    in.normalY = 1.0f;         // the ground's normal below the avatar
    in.positionX = avatar.position[0];
    in.positionY = avatar.position[1];
    in.positionZ = avatar.position[2];
    in.surfaceMode = 1;
    in.hasNormal = 1;
    in.turnEnabled = 1;
    in.pitchEnabled = 1;
    in.rollEnabled = 1;
    return in;
}

int main() {
    KXInit();
    KXSetGameName("frame loop sample");

    BikeState bike{};
    KXConnectBike(&bike, nullptr, 1, 1, 1);  // any bike, all three wireless services
    if (bike.linkKind <= 0) {
        std::printf("no bike port (link kind %d); check the adapter, or KX_PORTS\n", bike.linkKind);
        return 1;
    }

    Avatar avatar;
    bool wasDown[10] = {};
    float nextReport = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    float previous = 0.0f;
    for (int frame = 0; frame < 900; ++frame) {
        const float now = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
        // A hitch longer than KX_MAX_FRAME_TIME counts as that long, for the motion
        // model and for how far the avatar moves.
        const float dt = std::min(frame == 0 ? 1.0f / 90.0f : now - previous, KX_MAX_FRAME_TIME);
        previous = now;

        // 1. Ride data: true when `bike` has new content this frame. The
        // buttons are levels: a press is a button that was up and is down now.
        if (KXUpdateBike(&bike, now) && bike.connected) {
            for (int i = 0; i < 10; ++i) {
                const bool down = buttonDown(bike, i);
                if (down && !wasDown[i]) std::printf("button %d pressed\n", i);
                wasDown[i] = down;
            }
        }
        if (now >= nextReport) {
            nextReport += 1.0f;
            std::printf("%4.1f s  %s  speed %5.2f (%3.0f rpm)  heart rate %3.0f bpm\n", now,
                        bike.connected ? "riding   " : "no bike  ", bike.speed, bike.speed / 6.462f * 60.0f,
                        bike.heartRate);
        }

        // 2. Motion: the pedal speed and the lean become heading and velocity.
        const MotionInput in = motionInputFor(avatar, bike, 0.0f, dt);
        MotionOutput out;
        KXUpdateMotion(&in, &out);
        avatar.heading = out.heading;
        avatar.velocity[0] = out.velocityX;
        avatar.velocity[1] = out.velocityY;
        avatar.velocity[2] = out.velocityZ;
        // The engine's physics moves the avatar; positionY may have been limited in its change.
        avatar.position[0] = out.positionX + out.velocityX * dt;
        avatar.position[1] = out.positionY + out.velocityY * dt;
        avatar.position[2] = out.positionZ + out.velocityZ * dt;

        std::this_thread::sleep_until(start + std::chrono::microseconds(11111 * (frame + 1)));
    }

    KXCloseBike();
    return 0;
}
