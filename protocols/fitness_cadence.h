#pragma once
// Revolutions per minute and the crank count from a device's cumulative
// revolution counters and event times, both of which wrap; or, where a device
// reports only a cadence, the crank count integrated from it. Times are the
// host's clock in seconds.
#include <cstdint>

#include "protocols/fitness_cycling_measurements.h"

namespace kx {

// How one kind of counter runs.
struct RevolutionClock {
    std::uint32_t revolutionMask;  // the counter's width: 0xFFFF or 0xFFFFFFFF
    float ticksPerSecond;          // of the 16-bit event time
    float maxRpm;                  // a faster result means the device started over
};
inline constexpr RevolutionClock kCrankClock = {0xFFFF, 1024.0f, 250.0f};
inline constexpr RevolutionClock kCscWheelClock = {0xFFFFFFFF, 1024.0f, 5000.0f};
inline constexpr RevolutionClock kPowerWheelClock = {0xFFFFFFFF, 2048.0f, 5000.0f};

// No new event for this long and the rate is 0.
inline constexpr float kStaleEventSeconds = 2.0f;

struct RevolutionCounter {
    RevolutionClock clock = kCrankClock;
    bool started = false;
    std::uint32_t revolutions = 0;       // as last seen
    std::uint16_t eventTime = 0;         // as last seen
    float lastEventHostTime = 0;         // when the last new event was seen
    float rpm = 0;                       // from the last two events
    std::uint32_t totalRevolutions = 0;  // counted since the first sample; wraps
};

// One measurement's counter. The first one only sets the base. The same event
// time again (a repeated event) keeps the rate. A new event gives
// revolutions × 60 ÷ elapsed time, both taken modulo their width. After more
// than one wrap of the event time since the last event, or at a rate above
// the clock's maximum, the counter takes the sample as its new base and
// counts nothing: the rate is then 0 or kept as it was, respectively.
void countRevolutions(RevolutionCounter& counter, const RevolutionData& sample, float hostTime);

// The rate now: 0 once no new event came for kStaleEventSeconds.
float revolutionsPerMinute(const RevolutionCounter& counter, float hostTime);

// BikeState::crankCount: eighths of the revolutions counted (it wraps).
std::int32_t crankEighths(const RevolutionCounter& counter);

// The crank count of a device that reports only its cadence: each report
// carries the previous cadence forward over the time since the last report,
// at most kStaleEventSeconds of it, at most kCrankClock's maximum rate.
struct CadenceIntegrator {
    bool started = false;
    float lastHostTime = 0;
    float lastRpm = 0;
    float fraction = 0;         // of an eighth, in [0, 1)
    std::uint32_t eighths = 0;  // wraps
};
void integrateCadence(CadenceIntegrator& integrator, float rpm, float hostTime);
inline std::int32_t crankEighths(const CadenceIntegrator& integrator) {
    return static_cast<std::int32_t>(integrator.eighths);
}

// BikeState::speed from a cadence: units per second, never negative.
float speedFromCadence(float rpm);

}  // namespace kx
