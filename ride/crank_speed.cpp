#include "ride/crank_speed.h"

#include <atomic>
#include <cmath>

#include "link/connection.h"
#include "protocols/connected_bike.h"
#include "ride/ride_state.h"
#include "ride/sensor_decoding.h"

namespace kx {

namespace {

constexpr float kUnitsPerCount = 0.125f * kUnitsPerRevolution;  // one eighth of a revolution
constexpr float kMinStepInterval = 0.01f;  // a counter step sooner than this leaves the speed alone
constexpr float kStandstillTime = 1.0f;    // type-3 bikes: this long without progress is standstill
constexpr float kMinDecaySpeed = 0.01f;
constexpr float kDecayMargin = 0.001f;
constexpr float kSyntheticWrap = 256.0f;

// Asked for on either thread; seen on the host's. The count is stored before
// the record that follows it is completed, so the host's acquire of that
// record orders it.
std::atomic<std::uint32_t> restartsAsked{0};
std::uint32_t restartsSeen = 0;

// Counter steps of records taken in this call before the newest one.
std::int32_t foldedSteps = 0;

// True once per restart asked for before the record that carried `asked`.
bool memoryRestarted(std::uint32_t asked) {
    if (asked == restartsSeen) return false;
    restartsSeen = asked;
    return true;
}

void seedCounterMemory(std::int32_t n, float t) {
    lastCountTime = t;
    previousCount = n;
    foldedSteps = 0;
}

// The counter step since the last accepted one, by the counter's width and
// direction. A tilde bike's step backwards stays negative here: the caller
// turns it into standstill.
std::int32_t counterStep(std::int32_t n) {
    std::int32_t d = n - previousCount;
    if (tildeLink) {
        // 7 bits, the shorter way round: between two frames the crank turns
        // far less than half the counter's range either way, and a rider
        // pedalling backwards takes the counter down through 0.
        if (d < -64)
            d += 128;
        else if (d > 63)
            d -= 128;
    } else if (typeThreeBike) {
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
bool stepTo(BikeState& s, std::int32_t n, float t, std::uint32_t restarts, std::int32_t& d) {
    if (memoryRestarted(restarts) || previousCount == -1) {
        // The first record of a ride, or after a restart, only seeds the memory.
        seedCounterMemory(n, t);
        return false;
    }
    d = counterStep(n);
    if (tildeLink && d < 0) {
        // Pedalling backwards on the tilde bike moves the avatar nowhere. The
        // memory follows the counter down, so that no backlog builds up for
        // the 7-bit rule to read as a forward step, and the first step
        // forward again is timed from the last movement.
        s.speed = 0.0f;
        seedCounterMemory(n, t);
        return false;
    }
    return true;
}

}  // namespace

void foldCounterStep(BikeState& s, std::int32_t n, float t, std::uint32_t restarts) {
    std::int32_t d = 0;
    if (!stepTo(s, n, t, restarts, d)) return;
    foldedSteps += d;
    previousCount = n;
}

void counterSpeed(BikeState& s, std::int32_t n, float t, std::uint32_t restarts) {
    std::int32_t d = 0;
    if (!stepTo(s, n, t, restarts, d)) return;
    d += foldedSteps;
    foldedSteps = 0;
    previousCount = n;  // already n unless earlier records of this call moved it
    if (d == 0 && !(typeThreeBike && t - lastCountTime > kStandstillTime)) return;
    if (t > lastCountTime + kMinStepInterval)
        s.speed = static_cast<float>(d) * 0.125f * kUnitsPerRevolution / (t - lastCountTime);
    lastCountTime = t;
}

void forgetCounterMemory(BikeState& s) {
    s.speed = 0.0f;
    previousCount = -1;
    lastCountTime = 0.0f;
    foldedSteps = 0;
}

// The gyro bike reports a rate, not a count: integrate it into a counter.
void syntheticCounter(BikeState& s, float t, std::uint32_t restarts) {
    const bool restarted = memoryRestarted(restarts);
    float r = s.speed / kUnitsPerRevolution * (t - lastCountTime);
    if (lastCountTime == 0.0f || restarted) r = 0.0f;  // nothing to integrate over yet
    lastCountTime = t;

    float c = syntheticCount + r * 8.0f;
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
    syntheticCount = c;
    s.crankCount = static_cast<std::int32_t>(c);
}

// Between records: the speed at which the next counter step would just now be
// due, so it falls off as 1 / elapsed time while the bike reports nothing.
void decaySpeed(BikeState& s, float t) {
    const float a = std::fabs(s.speed);
    if (a <= kMinDecaySpeed) return;
    const float p = kUnitsPerCount / a;
    if (t - lastCountTime > p + kDecayMargin) s.speed = p / (t - lastCountTime) * s.speed;
}

void restartCounterMemory() { restartsAsked.fetch_add(1, std::memory_order_release); }

std::uint32_t counterMemoryRestarts() { return restartsAsked.load(std::memory_order_acquire); }

void settleCounterRestarts() {
    restartsSeen = restartsAsked.load(std::memory_order_acquire);
    foldedSteps = 0;
}

}  // namespace kx
