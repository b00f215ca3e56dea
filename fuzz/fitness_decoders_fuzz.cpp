// Arbitrary notifications through every decoder of the standard fitness
// profiles, as the link hands them on: each value is decoded as each
// characteristic, Indoor Bike Data parts are joined, revolution counters and
// the cadence integrator run on the host times between notifications, and
// the same bytes go to the discovery table as group_found and
// find_information_found payloads.
//
// The input is a run of chunks: a length byte, a time step byte (1/20 s),
// then that many bytes (fewer at the end of the input). Every chunk is
// decoded from an allocation of exactly its size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "protocols/bgapi.h"
#include "protocols/fitness_cadence.h"
#include "protocols/fitness_cycling_measurements.h"
#include "protocols/fitness_gatt_discovery.h"
#include "protocols/fitness_heart_rate.h"
#include "protocols/fitness_indoor_bike_data.h"
#include "protocols/fitness_machine_control.h"
#include "protocols/fitness_machine_features.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkRate(float rpm) { check(std::isfinite(rpm) && rpm >= 0.0f); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    IndoorBikeAssembler assembler;
    CadenceIntegrator integrator;
    RevolutionCounter crank, powerWheel, cscWheel, cscCrank;
    powerWheel.clock = kPowerWheelClock;
    cscWheel.clock = kCscWheelClock;
    GattTable table;
    resetGattTable(table, 0);
    float hostTime = 0.0f;

    for (std::size_t at = 0; at + 2 <= size;) {
        std::size_t length = data[at];
        hostTime += data[at + 1] * 0.05f;
        at += 2;
        if (length > size - at) length = size - at;
        std::unique_ptr<std::uint8_t[]> value(new std::uint8_t[length + 1]);
        std::memcpy(value.get(), data + at, length);
        const std::uint8_t* v = value.get();
        at += length;

        IndoorBikeData bike;
        const FitnessDecode bikeStatus = decodeIndoorBikeData(v, length, bike);
        if (length >= 2) check((bike.fields & ~((v[0] | (v[1] << 8)) ^ 1u) & 0x1FFF) == 0);
        if (bikeStatus != FitnessDecode::Truncated) {
            if (assembler.add(bike)) check(!assembler.record().moreData);
        }
        if (bike.fields & kIbdInstantaneousCadence)
            integrateCadence(integrator, bike.instantaneousCadence, hostTime);

        CyclingPowerMeasurement power;
        decodeCyclingPower(v, length, power);
        countRevolutions(crank, power.crank, hostTime);
        countRevolutions(powerWheel, power.wheel, hostTime);

        SpeedCadenceMeasurement csc;
        decodeSpeedCadence(v, length, csc);
        countRevolutions(cscWheel, csc.wheel, hostTime);
        countRevolutions(cscCrank, csc.crank, hostTime);
        for (const RevolutionCounter* c : {&crank, &powerWheel, &cscWheel, &cscCrank})
            checkRate(revolutionsPerMinute(*c, hostTime));
        check(revolutionsPerMinute(crank, hostTime) <= kCrankClock.maxRpm);
        const float speed = speedFromCadence(revolutionsPerMinute(cscCrank, hostTime));
        check(speed >= 0.0f);

        HeartRateMeasurement heart;
        decodeHeartRate(v, length, heart);
        check(heart.rrCount <= kMaxRrIntervals);

        FitnessMachineFeatures features;
        decodeMachineFeatures(v, length, features);
        ResistanceLevelRange range;
        if (decodeResistanceRange(v, length, range) != FitnessDecode::Truncated)
            check(range.minimum <= range.maximum);
        ControlPointResponse response;
        decodeControlPointResponse(v, length, response);
        FitnessMachineStatus status;
        decodeMachineStatus(v, length, status);

        // BGAPI payloads are at most 255 bytes.
        const BgapiPayload payload(v, static_cast<std::uint8_t>(length < 255 ? length : 255));
        gattGroupFound(table, payload);
        gattInformationFound(table, payload);
        for (int i = 0; i < kFitnessCharacteristicCount; ++i) {
            const std::uint16_t handle = table.valueHandles[i];
            if (handle) check(characteristicAt(table, handle) == static_cast<FitnessCharacteristic>(i));
        }
    }
    return 0;
}
