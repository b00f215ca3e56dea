#include "ride/sensor_decoding.h"

#include <cstdint>

namespace kx {

namespace {

// A record bit, named by byte and bit as in "1.3" = byte 1, bit 3.
struct RecordBit {
    std::uint8_t byte;
    std::uint8_t bit;
};

// Where each of button0..button9 sits, and the beat bit.
struct ButtonMap {
    RecordBit buttons[10];
    RecordBit beat;
};

// Bikes that have not reported a hardware type (hardwareType <= 0).
constexpr ButtonMap kMapA = {{{1, 3}, {1, 7}, {2, 1}, {2, 2}, {2, 0}, {1, 5}, {2, 3}, {2, 5}, {2, 6}, {2, 4}},
                             {1, 1}};
// Bikes of hardware type 1 and up.
constexpr ButtonMap kMapB = {{{1, 6}, {2, 4}, {2, 6}, {2, 3}, {2, 5}, {1, 5}, {1, 2}, {2, 2}, {1, 7}, {1, 3}},
                             {1, 4}};

constexpr float kMinBeatInterval = 0.2f;  // a beat bit seen again within this is the same beat
constexpr float kPulseTimeout = 2.0f;     // no beat for longer: no heart rate
constexpr float kHeartRateStep = 0.016f;  // the follower's fixed step per counted beat
// Fixed, never the frame time, so a long frame cannot unsettle it: at stiffness
// 200 a step follows without ringing up to 1/sqrt(200) s.
static_assert(kHeartRateStep * kHeartRateStep * 200.0f <= 1.0f);

constexpr float kDegreesPerGyroCount = 0.061f;
constexpr float kGyroDeadband = 20.0f;  // degrees per second below which no direction is decided
constexpr float kVoltsPerGyroCount = 0.0018164f;

bool bitSet(const std::uint8_t* r, RecordBit at) { return ((r[at.byte] >> at.bit) & 1) != 0; }

// Buttons are active low.
std::uint8_t pressed(const std::uint8_t* r, RecordBit at) { return bitSet(r, at) ? 0 : 1; }

void decodeButtons(BikeState& s, const std::uint8_t* r, const ButtonMap& map, bool onlyTwoButtons) {
    std::uint8_t* const fields[10] = {&s.button0, &s.button1, &s.button2, &s.button3, &s.button4,
                                      &s.button5, &s.button6, &s.button7, &s.button8, &s.button9};
    for (int i = 0; i < 10; ++i) {
        // A type-3 bike has only button0 and button5; the others keep their values.
        if (onlyTwoButtons && i != 0 && i != 5) continue;
        *fields[i] = pressed(r, map.buttons[i]);
    }
}

void decodeBeat(SpringFollower& heartRateFollower, BikeState& s, bool beat, float t) {
    const float e = t - s.pulseTime;
    if (beat) {
        if (e > kMinBeatInterval) {
            s.heartRate = heartRateFollower.step(60.0f / e, kHeartRateStep, 0.0f);
            s.pulseTime = t;
        }
    } else if (e > kPulseTimeout) {
        // The follower keeps its position: the next beat continues from it.
        s.heartRate = 0.0f;
    }
}

}  // namespace

void decodeSensorRecord(RideState& ride, const ConnectedBike& bike, BikeState& s, float t,
                        const std::uint8_t* r) {
    s.recordTime = t;

    const bool mapB = s.hardwareType >= 1;
    const ButtonMap& map = mapB ? kMapB : kMapA;
    decodeButtons(s, r, map, mapB && bike.typeThreeBike.load());
    decodeBeat(ride.heartRateFollower, s, bitSet(r, map.beat), t);

    s.crankCount = mapB ? r[3] : 255 - r[3];  // map-A bikes count down
    s.analogInput = (r[5] & 0x0F) * 256 + r[4];
    s.voltage = (static_cast<float>((r[7] & 0x0F) * 256 + r[6]) * 1.7362f + 25.784f) / 1000.0f;

    if (bike.lfidPresent()) s.speed = static_cast<float>(r[0]) * kUnitsPerRevolution / 60.0f;
}

void decodeGyroRecord(RideState& ride, BikeState& s, float t, const std::uint8_t* r) {
    s.voltage = static_cast<float>(r[2] * 16) * kVoltsPerGyroCount;

    const auto counts = static_cast<std::int16_t>(static_cast<std::uint16_t>(r[0] << 8 | r[1]));
    float w = static_cast<float>(counts) * kDegreesPerGyroCount;

    // The first clear turn after KXInit is taken as forward, however the
    // sensor is mounted.
    std::int32_t& direction = ride.gyroDirection;
    if (direction == -1) {
        if (w > kGyroDeadband) {
            direction = 1;
        } else if (w < -kGyroDeadband) {
            direction = 0;
            w = -w;
        } else {
            w = 0.0f;
        }
    } else if (direction == 0) {
        w = -w;
    }

    s.recordTime = t;
    s.speed = w / 360.0f * kUnitsPerRevolution;
}

}  // namespace kx
