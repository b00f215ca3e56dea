#include "protocols/fitness_heart_rate.h"

namespace kx {

FitnessDecode decodeHeartRate(const std::uint8_t* data, std::size_t length, HeartRateMeasurement& out) {
    out = HeartRateMeasurement{};
    FitnessBytes in(data, length);
    if (!in.has(1)) return FitnessDecode::Truncated;
    const std::uint8_t flags = in.u8();
    out.flags = flags;
    out.contactSupported = (flags & 0x04) != 0;
    out.contactDetected = out.contactSupported && (flags & 0x02) != 0;
    if (flags & 0x01) {
        if (!in.has(2)) return FitnessDecode::Truncated;
        out.heartRate = in.u16();
    } else {
        if (!in.has(1)) return FitnessDecode::Truncated;
        out.heartRate = in.u8();
    }
    if ((flags & 0x08) && in.has(2)) {
        out.hasEnergyExpended = true;
        out.energyExpended = in.u16();
    }
    if ((flags & 0x10) && in.ok()) {
        while (in.remaining() >= 2) {
            const std::uint16_t rr = in.u16();
            if (out.rrCount < kMaxRrIntervals) out.rrIntervals[out.rrCount++] = rr;
        }
    }
    return in.status();
}

}  // namespace kx
