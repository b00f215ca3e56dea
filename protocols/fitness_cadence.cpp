#include "protocols/fitness_cadence.h"

#include <cmath>

#include "protocols/speed_units.h"

namespace kx {

void countRevolutions(RevolutionCounter& counter, const RevolutionData& sample, float hostTime) {
    if (!sample.present) return;
    const RevolutionClock& clock = counter.clock;
    const std::uint32_t revolutions = sample.revolutions & clock.revolutionMask;
    if (!counter.started) {
        counter.started = true;
        counter.revolutions = revolutions;
        counter.eventTime = sample.eventTime;
        counter.lastEventHostTime = hostTime;
        counter.rpm = 0;
        return;
    }
    if (sample.eventTime == counter.eventTime) return;  // a repeated event: the rate stands

    const std::uint32_t turns = (revolutions - counter.revolutions) & clock.revolutionMask;
    const std::uint32_t ticks = static_cast<std::uint16_t>(sample.eventTime - counter.eventTime);
    const float wrapSeconds = 65536.0f / clock.ticksPerSecond;
    const bool beyondWrap = hostTime - counter.lastEventHostTime > wrapSeconds;
    const float rpm = static_cast<float>(turns) * 60.0f * clock.ticksPerSecond / static_cast<float>(ticks);
    counter.revolutions = revolutions;
    counter.eventTime = sample.eventTime;
    if (beyondWrap) {
        // The elapsed event time is ambiguous: start again from here.
        counter.rpm = 0;
        counter.lastEventHostTime = hostTime;
        return;
    }
    if (rpm > clock.maxRpm) return;  // the device started over: a new base, the old rate
    counter.rpm = rpm;
    counter.lastEventHostTime = hostTime;
    counter.totalRevolutions += turns;
}

float revolutionsPerMinute(const RevolutionCounter& counter, float hostTime) {
    if (!counter.started || hostTime - counter.lastEventHostTime >= kStaleEventSeconds) return 0.0f;
    return counter.rpm;
}

std::int32_t crankEighths(const RevolutionCounter& counter) {
    return static_cast<std::int32_t>(counter.totalRevolutions * 8u);
}

void integrateCadence(CadenceIntegrator& integrator, float rpm, float hostTime) {
    if (integrator.started) {
        float elapsed = hostTime - integrator.lastHostTime;
        if (elapsed > kStaleEventSeconds) elapsed = kStaleEventSeconds;
        if (elapsed > 0.0f && integrator.lastRpm > 0.0f) {
            integrator.fraction += integrator.lastRpm / 60.0f * 8.0f * elapsed;
            const float whole = std::floor(integrator.fraction);
            integrator.eighths += static_cast<std::uint32_t>(whole);
            integrator.fraction -= whole;
        }
    }
    integrator.started = true;
    integrator.lastHostTime = hostTime;
    // Nothing turns a crank faster than the counters' own limit; NaN counts as 0.
    integrator.lastRpm = rpm > 0.0f ? (rpm < kCrankClock.maxRpm ? rpm : kCrankClock.maxRpm) : 0.0f;
}

float speedFromCadence(float rpm) {
    if (!(rpm > 0.0f)) return 0.0f;
    return rpm / 60.0f * kUnitsPerRevolution;
}

}  // namespace kx
