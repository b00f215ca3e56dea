#include "ride/crank_speed.h"

#include <cmath>

#include "ride/sensor_decoding.h"

namespace kx {

namespace {

constexpr float kUnitsPerCount = 0.125f * kUnitsPerRevolution;  // one eighth of a revolution
constexpr float kMinStepInterval = 0.01f;  // a counter step sooner than this leaves the speed alone
constexpr float kStandstillTime = 1.0f;    // type-3 bikes: this long without progress is standstill
constexpr float kMinDecaySpeed = 0.01f;
constexpr float kDecayMargin = 0.001f;
constexpr float kSyntheticWrap = 256.0f;

// True once per restart asked for before the record that carried `asked`.
bool memoryRestarted(RideState& ride, std::uint32_t asked) {
    if (asked == ride.restartsSeen) return false;
    ride.restartsSeen = asked;
    return true;
}

void seedCounterMemory(RideState& ride, std::int32_t n, float t) {
    ride.lastCountTime = t;
    ride.previousCount = n;
    ride.foldedSteps = 0;
}

// The counter step since the last accepted one, by the counter's width and
// direction. A tilde bike's step backwards stays negative here: the caller
// turns it into standstill.
std::int32_t counterStep(const RideState& ride, CounterRule rule, std::int32_t n) {
    std::int32_t d = n - ride.previousCount;
    if (rule.sevenBit) {
        // 7 bits, the shorter way round: between two frames the crank turns
        // far less than half the counter's range either way, and a rider
        // pedalling backwards takes the counter down through 0.
        if (d < -64)
            d += 128;
        else if (d > 63)
            d -= 128;
    } else if (rule.forwardOnly) {
        // 8 bits, counting up only.
        if (d < 0) d += 256;
    } else {
        // 8 bits, both directions: the shorter way round.
        if (d < -128)
            d += 256;
        else if (d > 128)
            d -= 256;
    }
    return d;
}

}  // namespace

namespace {

// The step to n, or none when the record only seeds the memory or (tilde
// bike) steps backwards, which stops the ride and moves the memory along.
bool stepTo(RideState& ride, CounterRule rule, BikeState& s, std::int32_t n, float t, std::uint32_t restarts,
            std::int32_t& d) {
    if (memoryRestarted(ride, restarts) || ride.previousCount == -1) {
        // The first record of a ride, or after a restart, only seeds the memory.
        seedCounterMemory(ride, n, t);
        return false;
    }
    d = counterStep(ride, rule, n);
    if (rule.sevenBit && d < 0) {
        // Pedalling backwards on the tilde bike moves the avatar nowhere. The
        // memory follows the counter down, so that no backlog builds up for
        // the 7-bit rule to read as a forward step, and the first step
        // forward again is timed from the last movement.
        s.speed = 0.0f;
        seedCounterMemory(ride, n, t);
        return false;
    }
    return true;
}

}  // namespace

void foldCounterStep(RideState& ride, CounterRule rule, BikeState& s, std::int32_t n, float t,
                     std::uint32_t restarts) {
    std::int32_t d = 0;
    if (!stepTo(ride, rule, s, n, t, restarts, d)) return;
    ride.foldedSteps += d;
    ride.previousCount = n;
}

void counterSpeed(RideState& ride, CounterRule rule, BikeState& s, std::int32_t n, float t,
                  std::uint32_t restarts) {
    std::int32_t d = 0;
    if (!stepTo(ride, rule, s, n, t, restarts, d)) return;
    d += ride.foldedSteps;
    ride.foldedSteps = 0;
    ride.previousCount = n;  // already n unless earlier records of this call moved it
    const float since = t - ride.lastCountTime;
    if (d == 0 && !(rule.forwardOnly && since > kStandstillTime)) return;
    if (t > ride.lastCountTime + kMinStepInterval)
        s.speed = static_cast<float>(d) * 0.125f * kUnitsPerRevolution / since;
    ride.lastCountTime = t;
}

void forgetCounterMemory(RideState& ride, BikeState& s) {
    s.speed = 0.0f;
    ride.previousCount = -1;
    ride.lastCountTime = 0.0f;
    ride.foldedSteps = 0;
}

// The gyro bike reports a rate, not a count: integrate it into a counter.
void syntheticCounter(RideState& ride, BikeState& s, float t, std::uint32_t restarts) {
    const bool restarted = memoryRestarted(ride, restarts);
    float r = s.speed / kUnitsPerRevolution * (t - ride.lastCountTime);
    if (ride.lastCountTime == 0.0f || restarted) r = 0.0f;  // nothing to integrate over yet
    ride.lastCountTime = t;

    float c = ride.syntheticCount + r * 8.0f;
    if (c < 0.0f)
        c += kSyntheticWrap;
    else if (c > kSyntheticWrap)
        c -= kSyntheticWrap;
    // One wrap covers any gap between records at a real pedalling rate; a
    // longer gap (or a host clock that jumps) needs the full remainder so
    // that the counter stays in range and converts safely.
    if (!(c >= 0.0f && c <= kSyntheticWrap)) {
        c = std::isfinite(c) ? std::fmod(c, kSyntheticWrap) : 0.0f;
        if (c < 0.0f) c += kSyntheticWrap;
    }
    ride.syntheticCount = c;
    s.crankCount = static_cast<std::int32_t>(c);
}

// Between records: the speed at which the next counter step would just now be
// due, so it falls off as 1 / elapsed time while the bike reports nothing.
void decaySpeed(const RideState& ride, BikeState& s, float t) {
    const float a = std::fabs(s.speed);
    if (a <= kMinDecaySpeed) return;
    const float p = kUnitsPerCount / a;
    const float since = t - ride.lastCountTime;
    if (since > p + kDecayMargin) s.speed = p / since * s.speed;
}

}  // namespace kx
