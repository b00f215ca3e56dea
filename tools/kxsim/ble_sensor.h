#pragma once
// The ride the simulated wireless bike measures, turned into sensor records.
//
// 8-byte record (hardware types 1 and 3; buttons active low at the bits the
// decoder reads for hardware type 1 and above):
//   0 cadence (rpm)   1 buttons 0,5,6,8,9 and the beat bit 4   2 buttons 1,2,3,4,7
//   3 crank counter in eighths, counting up   4-5 analog input (12 bits)
//   6-7 voltage reading (12 bits)
// The decoder ignores bits 4-7 of bytes 5 and 7; they carry an 8-bit record
// sequence number (low nibble in byte 5, high nibble in byte 7) so a soak test
// can check that no record was lost or reordered.
//
// 3-byte gyro record (hardware type 2): turning rate as signed 16 bits, high
// byte first, in counts of 0.061 deg/s (rpm * 6 deg/s), then bits 4-11 of the
// voltage reading. Every bit is read, so it carries no sequence number.
#include <cstdint>

#include "tools/kxsim/device_model.h"

namespace kxsim::ble {

class SensorSource {
public:
    SensorSource(int hardwareType, double rateHz, double cadenceRpm, double heartRateBpm);

    // Records flow from one period after `now` on.
    void start(double now);
    void stop();
    bool running() const { return running_; }

    // The next record when one is due by `now`; false otherwise. A source that
    // fell far behind (the engine was held up) skips ahead instead of bursting.
    bool nextRecord(double now, Bytes& record);

    void setCadence(double rpm, double now);
    void setHeartRate(double bpm, double now);
    // Bit n set: button n pressed.
    void setButtons(std::uint16_t pressed) { pressedButtons_ = pressed; }

    double cadence() const { return cadenceRpm_; }
    std::uint8_t sequence() const { return sequence_; }

private:
    void advance(double now);
    void fill8ByteRecord(double now, Bytes& record);
    void fillGyroRecord(Bytes& record) const;

    int hardwareType_;
    double period_;
    double cadenceRpm_;
    double heartRateBpm_;
    std::uint16_t pressedButtons_ = 0;
    bool running_ = false;
    double nextRecordTime_ = 0.0;
    double advancedTo_ = 0.0;
    double crankEighths_ = 0.0;
    double beatPhase_ = 0.0;
    double lastBeatTime_ = -1e9;
    std::uint8_t sequence_ = 0;
};

}  // namespace kxsim::ble
