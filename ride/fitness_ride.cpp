#include "ride/fitness_ride.h"

#include "protocols/fitness_cadence.h"
#include "protocols/fitness_heart_rate.h"

namespace kx {

namespace {

// The rate now from the last one computed and when its event came: 0 once stale.
float currentCadence(const FitnessReadings& r, float now) {
    const float rpm = r.cadence.load();
    if (rpm < 0.0f) return rpm;
    return now - r.lastCadenceTime.load() < kStaleEventSeconds ? rpm : 0.0f;
}

// Whether the readings' count moved since `seen`, which then takes it.
bool takeCount(const FitnessReadings& r, std::uint32_t& seen) {
    const std::uint32_t count = r.notifications.load(std::memory_order_acquire);
    const bool fresh = count != seen;
    seen = count;
    return fresh;
}

}  // namespace

bool fillFromFitnessDevice(FitnessRideMemory& memory, const FitnessReadings& bike, BikeState& s, float now) {
    const bool fresh = takeCount(bike, memory.bikeNotifications);
    s.recordTime = bike.recordTime.load();
    s.crankCount = bike.crankEighths.load();
    // The cadence wins where the device gives one; a speed-only device's speed
    // stands until its notifications stop for as long as a crank's events may.
    const float rpm = currentCadence(bike, now);
    const float kmh = bike.deviceSpeed.load();
    if (rpm >= 0.0f) {
        s.speed = speedFromCadence(rpm);
    } else if (kmh > 0.0f && now - s.recordTime < kStaleEventSeconds) {
        s.speed = kmh * kSpeedUnitsPerKmh;
    } else {
        s.speed = 0.0f;
    }
    const float heartRate = bike.heartRate.load();
    if (heartRate >= 0.0f) s.heartRate = heartRate;
    s.voltage = -1.0f;
    s.analogInput = -1;
    s.firmwareVersion = -1;
    for (std::uint8_t* button : {&s.button0, &s.button1, &s.button2, &s.button3, &s.button4, &s.button5,
                                 &s.button6, &s.button7, &s.button8, &s.button9})
        *button = 0;
    return fresh;
}

bool fillFromStrap(FitnessRideMemory& memory, const FitnessReadings& strap, BikeState& s, float now) {
    const bool fresh = takeCount(strap, memory.strapNotifications);
    const float bpm = strap.heartRate.load();
    if (bpm < 0.0f) return fresh;  // nothing measured yet
    s.heartRate = bpm;
    // The beat's length: the newest RR interval where the strap sends them.
    const float rr = static_cast<float>(strap.lastRrInterval.load()) / kRrTicksPerSecond;
    float period = rr >= kShortestBeatSeconds ? rr : bpm > 0.0f ? 60.0f / bpm : 0.0f;
    if (!(period > 0.0f)) {
        memory.beating = false;  // no pulse: the last one stands
        return fresh;
    }
    if (period < kShortestBeatSeconds) period = kShortestBeatSeconds;
    if (!memory.beating) {
        memory.beating = true;
        memory.nextBeat = now;
    }
    if (now >= memory.nextBeat) {
        s.pulseTime = now;
        // On the beat's own rhythm, not the frames'; after a long frame, from now.
        memory.nextBeat += period;
        if (memory.nextBeat <= now) memory.nextBeat = now + period;
    }
    return fresh;
}

void fillFitnessMeasurements(const FitnessReadings* bike, const FitnessReadings* strap, float now,
                             FitnessData& data) {
    data.power = bike ? bike->power.load() : -1.0f;
    data.cadence = bike ? currentCadence(*bike, now) : -1.0f;
    data.deviceSpeed = bike ? bike->deviceSpeed.load() : -1.0f;
    data.distance = bike ? bike->distance.load() : -1.0f;
    data.resistanceLevel = bike ? bike->resistanceLevel.load() : -1.0f;
    const float strapRate = strap ? strap->heartRate.load() : -1.0f;
    data.heartRate = strapRate >= 0.0f ? strapRate : bike ? bike->heartRate.load() : -1.0f;
}

}  // namespace kx
