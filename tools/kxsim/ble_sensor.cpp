#include "tools/kxsim/ble_sensor.h"

#include <algorithm>
#include <cmath>

namespace kxsim::ble {
namespace {

constexpr double kBeatPulseSeconds = 0.1;
constexpr double kVolts = 3.9;
constexpr int kAnalogInput = 2048;
constexpr double kGyroDegreesPerCount = 0.061;
// Further behind than this, the source drops the missed records.
constexpr double kMaxLagSeconds = 0.1;

// Bit of each button in (byte 1 or 2) << 3 | bit.
constexpr std::uint8_t kButtonBits[10] = {
    1 << 3 | 6, 2 << 3 | 4, 2 << 3 | 6, 2 << 3 | 3, 2 << 3 | 5,
    1 << 3 | 5, 1 << 3 | 2, 2 << 3 | 2, 1 << 3 | 7, 1 << 3 | 3,
};
constexpr std::uint8_t kBeatBit = 4;  // of byte 1

}  // namespace

SensorSource::SensorSource(int hardwareType, double rateHz, double cadenceRpm, double heartRateBpm)
    : hardwareType_(hardwareType),
      period_(1.0 / rateHz),
      cadenceRpm_(cadenceRpm),
      heartRateBpm_(heartRateBpm) {}

void SensorSource::start(double now) {
    advance(now);
    running_ = true;
    nextRecordTime_ = now + period_;
}

void SensorSource::stop() { running_ = false; }

bool SensorSource::nextRecord(double now, Bytes& record) {
    if (!running_ || now < nextRecordTime_) return false;
    if (now - nextRecordTime_ > kMaxLagSeconds) nextRecordTime_ = now;
    advance(nextRecordTime_);
    if (hardwareType_ == 2) {
        fillGyroRecord(record);
    } else {
        fill8ByteRecord(nextRecordTime_, record);
    }
    nextRecordTime_ += period_;
    return true;
}

void SensorSource::setCadence(double rpm, double now) {
    advance(now);
    cadenceRpm_ = rpm;
}

void SensorSource::setHeartRate(double bpm, double now) {
    advance(now);
    heartRateBpm_ = bpm;
}

void SensorSource::advance(double now) {
    if (now <= advancedTo_) return;
    const double dt = now - advancedTo_;
    advancedTo_ = now;
    crankEighths_ = std::fmod(crankEighths_ + cadenceRpm_ * 8.0 / 60.0 * dt, 256.0);
    if (crankEighths_ < 0) crankEighths_ += 256.0;  // pedalling backwards
    if (heartRateBpm_ <= 0) return;
    const double beatsPerSecond = heartRateBpm_ / 60.0;
    beatPhase_ += dt * beatsPerSecond;
    if (beatPhase_ >= 1.0) {
        beatPhase_ -= std::floor(beatPhase_);
        lastBeatTime_ = now - beatPhase_ / beatsPerSecond;
    }
}

void SensorSource::fill8ByteRecord(double now, Bytes& record) {
    std::uint8_t bytes[3] = {0, 0xFF, 0xFF};  // index 1 and 2 used: idle buttons read high
    for (int button = 0; button < 10; ++button) {
        if ((pressedButtons_ >> button & 1) == 0) continue;
        bytes[kButtonBits[button] >> 3] &= static_cast<std::uint8_t>(~(1u << (kButtonBits[button] & 7)));
    }
    const bool beat = heartRateBpm_ > 0 && now - lastBeatTime_ < kBeatPulseSeconds;
    if (!beat) bytes[1] &= static_cast<std::uint8_t>(~(1u << kBeatBit));
    const int volts = static_cast<int>(std::lround((kVolts * 1000.0 - 25.784) / 1.7362));
    const std::uint8_t sequence = sequence_++;
    record = {
        static_cast<std::uint8_t>(std::clamp(std::lround(cadenceRpm_), 0L, 255L)),
        bytes[1],
        bytes[2],
        static_cast<std::uint8_t>(static_cast<int>(crankEighths_) & 0xFF),
        static_cast<std::uint8_t>(kAnalogInput & 0xFF),
        static_cast<std::uint8_t>((kAnalogInput >> 8 & 0x0F) | (sequence & 0x0F) << 4),
        static_cast<std::uint8_t>(volts & 0xFF),
        static_cast<std::uint8_t>((volts >> 8 & 0x0F) | (sequence & 0xF0)),
    };
}

void SensorSource::fillGyroRecord(Bytes& record) const {
    const long counts = std::clamp(std::lround(cadenceRpm_ * 6.0 / kGyroDegreesPerCount), -32768L, 32767L);
    const auto rate = static_cast<std::uint16_t>(static_cast<std::int16_t>(counts));
    const long reading = std::lround(kVolts / 0.0018164);
    record = {
        static_cast<std::uint8_t>(rate >> 8),
        static_cast<std::uint8_t>(rate & 0xFF),
        static_cast<std::uint8_t>(std::clamp(reading >> 4, 0L, 255L)),
    };
}

}  // namespace kxsim::ble
