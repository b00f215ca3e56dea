// Prints the offset and size of every field of the records in KXPlugin.h, as
// the C compiler lays them out, and the values of the constants the binding
// repeats, for the C# layout check:
//     Record field offset size
//     Record * sizeof
//     constant NAME value
// The fields of each record must tile it: a field left out of this list would
// leave a gap, and the program then fails instead of hiding it.
#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include "KXPlugin.h"

namespace {

struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
    std::size_t alignment;
};

bool report(const char* record, std::size_t size, std::size_t alignment, const std::vector<Field>& fields) {
    std::size_t end = 0;
    bool tiled = true;
    for (const Field& f : fields) {
        std::printf("%s %s %zu %zu\n", record, f.name, f.offset, f.size);
        // Only alignment padding may sit between fields.
        if (f.offset < end || f.offset - end >= f.alignment) tiled = false;
        end = f.offset + f.size;
    }
    std::printf("%s * %zu\n", record, size);
    if (size - end >= alignment) tiled = false;
    if (!tiled) std::fprintf(stderr, "print_layout: the fields listed for %s do not cover it\n", record);
    return tiled;
}

#define KX_FIELD(record, field) \
    Field { #field, offsetof(record, field), sizeof(record::field), alignof(decltype(record::field)) }

}  // namespace

int main() {
    bool ok = true;
    ok &= report("BikeAddress", sizeof(BikeAddress), alignof(BikeAddress), {KX_FIELD(BikeAddress, bytes)});
    ok &= report("LfidRecord", sizeof(LfidRecord), alignof(LfidRecord),
                 {KX_FIELD(LfidRecord, bytes), KX_FIELD(LfidRecord, word), KX_FIELD(LfidRecord, halfWord)});
    ok &= report("BikeState", sizeof(BikeState), alignof(BikeState),
                 {KX_FIELD(BikeState, recordTime),      KX_FIELD(BikeState, pulseTime),
                  KX_FIELD(BikeState, heartRate),       KX_FIELD(BikeState, voltage),
                  KX_FIELD(BikeState, speed),           KX_FIELD(BikeState, updateProgress),
                  KX_FIELD(BikeState, crankCount),      KX_FIELD(BikeState, analogInput),
                  KX_FIELD(BikeState, linkKind),        KX_FIELD(BikeState, hardwareType),
                  KX_FIELD(BikeState, firmwareVersion), KX_FIELD(BikeState, button0),
                  KX_FIELD(BikeState, button1),         KX_FIELD(BikeState, button2),
                  KX_FIELD(BikeState, button3),         KX_FIELD(BikeState, button4),
                  KX_FIELD(BikeState, button5),         KX_FIELD(BikeState, button6),
                  KX_FIELD(BikeState, button7),         KX_FIELD(BikeState, button8),
                  KX_FIELD(BikeState, button9),         KX_FIELD(BikeState, connected),
                  KX_FIELD(BikeState, identity)});
    ok &= report("MotionInput", sizeof(MotionInput), alignof(MotionInput),
                 {KX_FIELD(MotionInput, holdSpeed),
                  KX_FIELD(MotionInput, holdTolerance),
                  KX_FIELD(MotionInput, downhillGain),
                  KX_FIELD(MotionInput, uphillGain),
                  KX_FIELD(MotionInput, lean),
                  KX_FIELD(MotionInput, leanGain),
                  KX_FIELD(MotionInput, turnViewGain),
                  KX_FIELD(MotionInput, turnLimit),
                  KX_FIELD(MotionInput, maxTurn),
                  KX_FIELD(MotionInput, minTurnFactor),
                  KX_FIELD(MotionInput, heading),
                  KX_FIELD(MotionInput, worldScale),
                  KX_FIELD(MotionInput, rideHeightGain),
                  KX_FIELD(MotionInput, rideHeight),
                  KX_FIELD(MotionInput, pedalSpeed),
                  KX_FIELD(MotionInput, speedFactor),
                  KX_FIELD(MotionInput, maxSpeed),
                  KX_FIELD(MotionInput, maxClimbRate),
                  KX_FIELD(MotionInput, velocityX),
                  KX_FIELD(MotionInput, velocityY),
                  KX_FIELD(MotionInput, velocityZ),
                  KX_FIELD(MotionInput, deltaTime),
                  KX_FIELD(MotionInput, groundDistance),
                  KX_FIELD(MotionInput, normalX),
                  KX_FIELD(MotionInput, normalY),
                  KX_FIELD(MotionInput, normalZ),
                  KX_FIELD(MotionInput, positionX),
                  KX_FIELD(MotionInput, positionY),
                  KX_FIELD(MotionInput, positionZ),
                  KX_FIELD(MotionInput, surfaceMode),
                  KX_FIELD(MotionInput, ignorePedals),
                  KX_FIELD(MotionInput, keepMomentum),
                  KX_FIELD(MotionInput, turnEnabled),
                  KX_FIELD(MotionInput, pitchEnabled),
                  KX_FIELD(MotionInput, rollEnabled),
                  KX_FIELD(MotionInput, reverseOnBackpedal),
                  KX_FIELD(MotionInput, reverse),
                  KX_FIELD(MotionInput, hasNormal),
                  KX_FIELD(MotionInput, fullTurnWhenSlow),
                  KX_FIELD(MotionInput, reportSlopeFactor)});
    ok &= report(
        "MotionOutput", sizeof(MotionOutput), alignof(MotionOutput),
        {KX_FIELD(MotionOutput, heading), KX_FIELD(MotionOutput, yawRate), KX_FIELD(MotionOutput, turn),
         KX_FIELD(MotionOutput, pitch), KX_FIELD(MotionOutput, roll), KX_FIELD(MotionOutput, speed),
         KX_FIELD(MotionOutput, turnInput), KX_FIELD(MotionOutput, pitchDegrees),
         KX_FIELD(MotionOutput, yawDegrees), KX_FIELD(MotionOutput, rollDegrees),
         KX_FIELD(MotionOutput, velocityX), KX_FIELD(MotionOutput, velocityY),
         KX_FIELD(MotionOutput, velocityZ), KX_FIELD(MotionOutput, positionX),
         KX_FIELD(MotionOutput, positionY), KX_FIELD(MotionOutput, positionZ),
         KX_FIELD(MotionOutput, slopeFactor), KX_FIELD(MotionOutput, lifted)});
    ok &= report(
        "FitnessData", sizeof(FitnessData), alignof(FitnessData),
        {KX_FIELD(FitnessData, power), KX_FIELD(FitnessData, cadence), KX_FIELD(FitnessData, deviceSpeed),
         KX_FIELD(FitnessData, distance), KX_FIELD(FitnessData, heartRate),
         KX_FIELD(FitnessData, resistanceLevel), KX_FIELD(FitnessData, profiles),
         KX_FIELD(FitnessData, controllable), KX_FIELD(FitnessData, strapConnected),
         KX_FIELD(FitnessData, name), KX_FIELD(FitnessData, strapName)});
    for (const auto& [name, value] :
         {std::pair<const char*, long>{"KX_PROFILE_FITNESS_MACHINE", KX_PROFILE_FITNESS_MACHINE},
          {"KX_PROFILE_CYCLING_POWER", KX_PROFILE_CYCLING_POWER},
          {"KX_PROFILE_SPEED_CADENCE", KX_PROFILE_SPEED_CADENCE},
          {"KX_PROFILE_HEART_RATE", KX_PROFILE_HEART_RATE},
          {"KXHardwareFitnessMachine", KXHardwareFitnessMachine},
          {"KXHardwarePowerMeter", KXHardwarePowerMeter},
          {"KXHardwareSpeedCadence", KXHardwareSpeedCadence}})
        std::printf("constant %s %ld\n", name, value);
    return ok ? 0 : 1;
}
